// The built-in help pages: the navigation bar on the first line, then
// the page.

#include "zqwhelpview.h"

// Holds the text of the built-in help as a constant table that pairs a topic key with a complete
// piece of HTML. This macro is the navigation bar that starts each text; the compiler joins it to
// the literal after it, so nothing is assembled at run time. Pages refer to one another by key, in
// relative links such as "sync?ac=21", so a key is part of every link to its page. The table and
// its count belong to zqwHelpView and are read-only. Menu topics passed in zqwformview.cc, such as
// "describe" and "submittedchangelists", match keys here.
#define ZQW_HELP_NAV                                                                               \
  "<P>[<A HREF=\"quickstart?ac=21\">Getting Started</A>] [<A HREF=\"howto?ac=21\">How To...</A>] " \
  "[<A HREF=\"tips?ac=21\">Browser Tips</A>] [<A HREF=\"defs?ac=21\">Glossary</A>] [<A "           \
  "HREF=\"roadmap?ac=21\">Road Map</A>]</P>\n"

// Each row is a key and one text. No comma may stand between ZQW_HELP_NAV and the literal after
// it, or they would become separate initialisers. The texts are raw HTML, so a literal "<" or "&"
// has to be written as an entity and quotes need a backslash. The rows are not sorted ("rwb"
// follows "auth"), so a search must not rely on alphabetical order. The "roadmap" text lists the
// other keys by hand, in table order; when a topic is added, renamed or removed, change that list
// too, along with links in other texts, such as those in "howto".
const zqwHelpTopic zqwHelpView::kTopics[] = {
    {"add",
     ZQW_HELP_NAV "<H2>Open files for add</H2>\n"
                  "<P>Choose the files under the current path to open for add, the changelist they "
                  "join and the file type they get. Files are not in the depot until the "
                  "changelist is submitted; see <A HREF=\"submit?ac=21\">Submit</A>.</P>\n"},
    {"addselect",
     ZQW_HELP_NAV "<H2>Choosing files to add</H2>\n"
                  "<P>The page lists the workspace files that are not yet in the depot. Tick the "
                  "files to add. Only files mapped by the client view can be added; the view is "
                  "part of the <A HREF=\"editclient?ac=21\">client specification</A>.</P>\n"},
    {"auth",
     ZQW_HELP_NAV "<H2>Signing in</H2>\n"
                  "<P>ZQWeb asks for the user name and password it was started for. A user name "
                  "other than that one is refused. If you have no password, leave the password "
                  "blank. To sign in again, follow the link on the error line.</P>\n"},
    {"rwb", ZQW_HELP_NAV "<H2>Rewind browsing</H2>\n"
                         "<P>Rewind browsing shows the depot as it was at a label, a changelist or "
                         "a date. Set it on the <A HREF=\"settings?ac=21\">settings page</A>; "
                         "while it is on, commands that change files are not offered.</P>\n"},
    {"branches",
     ZQW_HELP_NAV "<H2>The branch list</H2>\n"
                  "<P>Lists every branch specification with its owner, the date of its last update "
                  "and its description. Follow a name to see the branch's view.</P>\n"},
    {"browsemodes",
     ZQW_HELP_NAV "<H2>Browse modes</H2>\n"
                  "<P>The path browser shows the depot in one of three modes: the client view "
                  "(only files mapped to your workspace), the entire depot, or the workspace (the "
                  "files on your disk under the client root).</P>\n"},
    {"browseonly",
     ZQW_HELP_NAV "<H2>The browse-only viewer</H2>\n"
                  "<P>A viewer started for browsing shows depot files, histories, changelists and "
                  "specifications to anyone, and offers no command that changes anything.</P>\n"},
    {"client", ZQW_HELP_NAV "<H2>The client specification</H2>\n"
                            "<P>Shows one client workspace specification: its owner, root, options "
                            "and view. A link offers to switch ZQWeb to that client.</P>\n"},
    {"clients", ZQW_HELP_NAV "<H2>The client list</H2>\n"
                             "<P>Lists every client workspace with its owner, root and "
                             "description. Follow a name to see its specification.</P>\n"},
    {"controlpanel",
     ZQW_HELP_NAV "<H2>The shortcut buttons</H2>\n"
                  "<P>The row of buttons below the menus runs the most common commands on the "
                  "current path or file: sync, resolve, lock, unlock, submit and revert; and "
                  "switches the display of files and recent activity.</P>\n"},
    {"defs", ZQW_HELP_NAV
     "<H2>Glossary</H2>\n"
     "<P><DL><DT>depot</DT><DD>the central store of versioned files.</DD><DT>client "
     "workspace</DT><DD>the files on your disk and the view that maps depot paths onto "
     "them.</DD><DT>changelist</DT><DD>a set of files opened together and submitted at "
     "once.</DD><DT>revision</DT><DD>one submitted version of a file, numbered from "
     "1.</DD><DT>label</DT><DD>a named set of file revisions.</DD><DT>branch</DT><DD>a view that "
     "relates two sets of files for integration.</DD></DL></P>\n"},
    {"delete", ZQW_HELP_NAV
     "<H2>Open files for delete</H2>\n"
     "<P>Choose the files to open for delete and the changelist they join. The files are removed "
     "from the workspace now and from the depot head when the changelist is submitted.</P>\n"},
    {"describe",
     ZQW_HELP_NAV "<H2>The changelist description</H2>\n"
                  "<P>Shows a changelist: its number, user, client, date, description, jobs and "
                  "the files it holds with their actions. Follow a file to see its page.</P>\n"},
    {"edit", ZQW_HELP_NAV "<H2>Open files for edit</H2>\n"
                          "<P>Choose the files to open for edit and the changelist they join. "
                          "Opened files become writable in the workspace.</P>\n"},
    {"editclient", ZQW_HELP_NAV
     "<H2>Editing a client specification</H2>\n"
     "<P>Change the fields of your client workspace specification and press Save. The root is "
     "where the workspace files live; the view maps depot paths to workspace paths.</P>\n"},
    {"editpending", ZQW_HELP_NAV "<H2>The pending changelist</H2>\n"
                                 "<P>Edit the description of a pending changelist, and choose "
                                 "which of its files to submit.</P>\n"},
    {"edituser", ZQW_HELP_NAV "<H2>Editing a user specification</H2>\n"
                              "<P>Change your e-mail address, full name, the paths you review and "
                              "your password, and press Save.</P>\n"},
    {"errors", ZQW_HELP_NAV
     "<H2>Error messages</H2>\n"
     "<P>Errors are shown in red. A request that is refused for its password offers to enter the "
     "user name and password again; a missing client workspace offers to create it.</P>\n"},
    {"filebrowser",
     ZQW_HELP_NAV "<H2>The file page</H2>\n"
                  "<P>Shows one file: its state in the workspace and the depot, its history, its "
                  "text and its diffs. The menus run commands on this file only; see <A "
                  "HREF=\"filelog?ac=21\">the file history</A>.</P>\n"},
    {"filelog", ZQW_HELP_NAV "<H2>The file history</H2>\n"
                             "<P>Lists every revision of the file, newest first, with its "
                             "changelist, date, user, action and description. The extended history "
                             "adds the integrations into and out of each revision.</P>\n"},
    {"filetype", ZQW_HELP_NAV
     "<H2>Change the file type</H2>\n"
     "<P>Choose the new file type for the opened files; the type changes when the changelist is "
     "submitted. See <A HREF=\"help_filetypes?ac=21\">file types</A>.</P>\n"},
    {"findfiles", ZQW_HELP_NAV
     "<H2>Finding files</H2>\n"
     "<P>Enter a pattern to list the files that match it under the current path: <TT>*.c</TT> "
     "matches C files in this directory, <TT>.../*.h</TT> every header below it.</P>\n"},
    {"help_filetypes",
     ZQW_HELP_NAV "<H2>File types</H2>\n"
                  "<P>Base types: text, binary, symlink. Modifiers: +x executable, +w always "
                  "writable, +k keyword expansion, +l exclusive open, +C full copies, +F "
                  "uncompressed copies, +S head revision only.</P>\n"},
    {"helper", ZQW_HELP_NAV "<H2>The helper</H2>\n"
                            "<P>The helper is the ZQWeb of one user for their own work: it runs "
                            "every command as that user, on that user's workspace.</P>\n"},
    {"howto", ZQW_HELP_NAV
     "<H2>How to...</H2>\n"
     "<P><UL><LI><A HREF=\"quickstart?ac=21\">set up a workspace</A><LI><A HREF=\"sync?ac=21\">get "
     "the latest files</A><LI><A HREF=\"edit?ac=21\">change files</A><LI><A HREF=\"add?ac=21\">add "
     "files</A><LI><A HREF=\"submit?ac=21\">submit a changelist</A><LI><A "
     "HREF=\"resolve?ac=21\">resolve files</A><LI><A HREF=\"findfiles?ac=21\">find "
     "files</A></UL></P>\n"},
    {"integfb",
     ZQW_HELP_NAV "<H2>Integrate options (file page)</H2>\n"
                  "<P>Choose the branch or the source file to integrate from, the revisions to "
                  "integrate and whether to preview the integration first.</P>\n"},
    {"integpb",
     ZQW_HELP_NAV "<H2>Integrate options (path browser)</H2>\n"
                  "<P>Choose the branch specification or the source path to integrate from, the "
                  "revision range and the changelist the integrated files join.</P>\n"},
    {"integrate", ZQW_HELP_NAV
     "<H2>Integrating</H2>\n"
     "<P>Integrating opens files for branch or integrate with the changes of another path. The "
     "files then need to be <A HREF=\"resolve?ac=21\">resolved</A> and submitted.</P>\n"},
    {"labels", ZQW_HELP_NAV "<H2>The label list</H2>\n"
                            "<P>Lists every label with its owner, the date of its last update and "
                            "its description. Follow a name to see the label's view.</P>\n"},
    {"launcheditor",
     ZQW_HELP_NAV "<H2>Launching an editor</H2>\n"
                  "<P>On the helper of your own workstation, the Launch editor button starts your "
                  "editor on the workspace file in a new terminal window.</P>\n"},
    {"lock", ZQW_HELP_NAV
     "<H2>Locking files</H2>\n"
     "<P>A locked file cannot be submitted by anyone else. Choose the opened files to lock.</P>\n"},
    {"unlock",
     ZQW_HELP_NAV "<H2>Unlocking files</H2>\n"
                  "<P>Choose the locked files to release so that others can submit them.</P>\n"},
    {"pathbrowser",
     ZQW_HELP_NAV "<H2>The path browser</H2>\n"
                  "<P>Shows one directory: its subdirectories and files with their state. The Run "
                  "menu runs commands on everything below the directory; the Show menu lists "
                  "reports; Go To opens the other pages.</P>\n"},
    {"pendingchangelists",
     ZQW_HELP_NAV "<H2>Pending changelists</H2>\n"
                  "<P>Lists the changelists that are not yet submitted, with their files. Follow a "
                  "number to edit its description or submit it.</P>\n"},
    {"quickstart",
     ZQW_HELP_NAV "<H2>Getting started</H2>\n"
                  "<P>To start, create a client workspace: choose <A "
                  "HREF=\"editclient?ac=21\">Edit Client Spec</A>, set its root to a directory of "
                  "your disk and its view to the depot paths you work on, and press Save. Then <A "
                  "HREF=\"sync?ac=21\">sync</A> to copy the files into the workspace.</P>\n"},
    {"remove", ZQW_HELP_NAV "<H2>Removing workspace files</H2>\n"
                            "<P>Removes files from the workspace without changing the depot; they "
                            "are copied again by the next sync.</P>\n"},
    {"resolve",
     ZQW_HELP_NAV "<H2>Resolving files</H2>\n"
                  "<P>Files integrated or synced over your changes must be resolved: accept yours, "
                  "theirs or the merged result, or merge them interactively.</P>\n"},
    {"restrictfiles", ZQW_HELP_NAV
     "<H2>Restricting listings</H2>\n"
     "<P>The Show menu restricts the listing to files in one state: unsynced, unresolved, missing "
     "from the workspace, opened and unchanged, or changed and not opened.</P>\n"},
    {"result", ZQW_HELP_NAV "<H2>Command results</H2>\n"
                            "<P>A result page shows the command that was run and each line of its "
                            "result. Errors are shown in red.</P>\n"},
    {"revert", ZQW_HELP_NAV
     "<H2>Reverting files</H2>\n"
     "<P>Reverting discards the changes of opened files and restores their depot revision. Revert "
     "unchanged files only reverts files that were not changed.</P>\n"},
    {"roadmap", ZQW_HELP_NAV
     "<H2>Road map</H2>\n"
     "<P><UL><LI><A HREF=\"add?ac=21\">add</A><LI><A HREF=\"addselect?ac=21\">addselect</A><LI><A "
     "HREF=\"auth?ac=21\">auth</A><LI><A HREF=\"rwb?ac=21\">rwb</A><LI><A "
     "HREF=\"branches?ac=21\">branches</A><LI><A HREF=\"browsemodes?ac=21\">browsemodes</A><LI><A "
     "HREF=\"browseonly?ac=21\">browseonly</A><LI><A HREF=\"client?ac=21\">client</A><LI><A "
     "HREF=\"clients?ac=21\">clients</A><LI><A HREF=\"controlpanel?ac=21\">controlpanel</A><LI><A "
     "HREF=\"defs?ac=21\">defs</A><LI><A HREF=\"delete?ac=21\">delete</A><LI><A "
     "HREF=\"describe?ac=21\">describe</A><LI><A HREF=\"edit?ac=21\">edit</A><LI><A "
     "HREF=\"editclient?ac=21\">editclient</A><LI><A "
     "HREF=\"editpending?ac=21\">editpending</A><LI><A HREF=\"edituser?ac=21\">edituser</A><LI><A "
     "HREF=\"errors?ac=21\">errors</A><LI><A HREF=\"filebrowser?ac=21\">filebrowser</A><LI><A "
     "HREF=\"filelog?ac=21\">filelog</A><LI><A HREF=\"filetype?ac=21\">filetype</A><LI><A "
     "HREF=\"findfiles?ac=21\">findfiles</A><LI><A "
     "HREF=\"help_filetypes?ac=21\">help_filetypes</A><LI><A "
     "HREF=\"helper?ac=21\">helper</A><LI><A HREF=\"howto?ac=21\">howto</A><LI><A "
     "HREF=\"integfb?ac=21\">integfb</A><LI><A HREF=\"integpb?ac=21\">integpb</A><LI><A "
     "HREF=\"integrate?ac=21\">integrate</A><LI><A HREF=\"labels?ac=21\">labels</A><LI><A "
     "HREF=\"launcheditor?ac=21\">launcheditor</A><LI><A HREF=\"lock?ac=21\">lock</A><LI><A "
     "HREF=\"unlock?ac=21\">unlock</A><LI><A HREF=\"pathbrowser?ac=21\">pathbrowser</A><LI><A "
     "HREF=\"pendingchangelists?ac=21\">pendingchangelists</A><LI><A "
     "HREF=\"quickstart?ac=21\">quickstart</A><LI><A HREF=\"remove?ac=21\">remove</A><LI><A "
     "HREF=\"resolve?ac=21\">resolve</A><LI><A "
     "HREF=\"restrictfiles?ac=21\">restrictfiles</A><LI><A HREF=\"result?ac=21\">result</A><LI><A "
     "HREF=\"revert?ac=21\">revert</A><LI><A HREF=\"serverinfo?ac=21\">serverinfo</A><LI><A "
     "HREF=\"settings?ac=21\">settings</A><LI><A HREF=\"submit?ac=21\">submit</A><LI><A "
     "HREF=\"submittedchangelists?ac=21\">submittedchangelists</A><LI><A "
     "HREF=\"sync?ac=21\">sync</A><LI><A HREF=\"tips?ac=21\">tips</A><LI><A "
     "HREF=\"user?ac=21\">user</A><LI><A HREF=\"users?ac=21\">users</A></UL></P>\n"},
    {"serverinfo", ZQW_HELP_NAV "<H2>Server information</H2>\n"
                                "<P>Shows the user and client in use, the server's address, root, "
                                "date, version and license.</P>\n"},
    {"settings",
     ZQW_HELP_NAV "<H2>Settings</H2>\n"
                  "<P>Choose the client workspace, what the path browser shows, <A "
                  "HREF=\"rwb?ac=21\">rewind browsing</A> and the page content limit: the largest "
                  "page, in kilobytes, ZQWeb writes before it cuts a listing short.</P>\n"},
    {"submit",
     ZQW_HELP_NAV "<H2>Submitting</H2>\n"
                  "<P>Choose the path or file whose opened files to submit. The submit page shows "
                  "the changelist form: enter a description and choose the files.</P>\n"},
    {"submittedchangelists",
     ZQW_HELP_NAV "<H2>Submitted changelists</H2>\n"
                  "<P>Lists the submitted changelists under the current path, newest first. "
                  "Integrated changes can be included to show where the files came from.</P>\n"},
    {"sync",
     ZQW_HELP_NAV "<H2>Syncing</H2>\n"
                  "<P>Sync copies the depot's head revisions, or the revisions you choose, into "
                  "your workspace. Preview shows what sync would do without doing it.</P>\n"},
    {"tips",
     ZQW_HELP_NAV "<H2>Browser tips</H2>\n"
                  "<P>Use your browser's bookmarks for pages you visit often: every page's address "
                  "holds its state. Reload a page to see the latest depot state.</P>\n"},
    {"user", ZQW_HELP_NAV "<H2>The user specification</H2>\n"
                          "<P>Shows one user's specification: name, e-mail address, full name, the "
                          "paths the user reviews and the date of the last access.</P>\n"},
    {"users", ZQW_HELP_NAV "<H2>The user list</H2>\n"
                           "<P>Lists every user with the e-mail address, the full name and the "
                           "date of the last access.</P>\n"},
};

// Derived from the table, so adding or removing a row needs no change here. It has to follow the
// table in this file, where the initialisers fix the array's size; sizeof could not be applied to
// an array of unknown bound. Valid indexes run from 0 to kTopicCount - 1, and since no empty row
// marks the end, a loop over the topics must stop at this count. The value is a compile-time
// constant, so it is already set when constructors of static objects in other files run. The cast
// turns the unsigned result of sizeof into the declared int.
const int zqwHelpView::kTopicCount = (int)(sizeof kTopics / sizeof kTopics[0]);
