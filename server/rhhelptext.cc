// The server's built-in help: one text per topic. A command's text opens
// with an empty line, its name and summary, an empty line and its usage
// line; tab-indented paragraphs explain each flag.

#include "rhhelp.h"

namespace {

// Holds the help texts as fixed string literals and maps topic names to them. The arrays are
// private to the unnamed namespace, so a text is reached by name only through a row of
// rhHelpTopics, which RhHelpText walks up to the null row. The general text has a second way in,
// rhHelpGeneral, which rhUserHelp sends for an empty argument. Each text ends in one line feed,
// which SendText takes off. Nothing is assembled at run time, so a fact that stands in several
// texts, such as a command's summary, has to be changed in each of them.
const char kGeneral[] =
    "\n"
    "    Ostrand -- a version control system for teams of every size\n"
    "\n"
    "    Try:\n"
    "\n"
    "\tzq help simple        the commands most users need\n"
    "\tzq help commands      every command\n"
    "\tzq help environment   the environment variables zq reads\n"
    "\tzq help filetypes     the types a file may have in the depot\n"
    "\tzq help jobview       selecting jobs for new changelists\n"
    "\tzq help revisions     naming file revisions and ranges\n"
    "\tzq help usage         the flags every command accepts\n"
    "\tzq help views         mapping the depot into client workspaces\n"
    "\tzq help maxresults    the limit on how much a command may read\n"
    "\tzq help credits       who made this system\n"
    "\n"
    "    Server 2001.1/24277.\n";

// Command forms are padded to 20 characters, so the longest, 'zq delete files' with 15, is
// followed by five blanks. The word command in the last row is a placeholder: no topic has that
// name, so typing it as it stands brings the NoHelp message.
const char kSimple[] =
    "\n"
    "    Simple commands\n"
    "\n"
    "    The commands most users need day to day:\n"
    "\n"
    "\tzq help             this general help\n"
    "\tzq info             where your client and the server are\n"
    "\tzq client           describe your client workspace to the server\n"
    "\tzq sync             copy files from the depot into your workspace\n"
    "\tzq add files        open new files for addition to the depot\n"
    "\tzq edit files       open existing files for editing\n"
    "\tzq delete files     open files for removal from the depot\n"
    "\tzq revert files     discard the changes made to opened files\n"
    "\tzq submit           send opened files to the depot as a changelist\n"
    "\tzq opened           list the files you have opened\n"
    "\tzq help command     the help of one command\n";

// Sent for both "commands" and "index". Names are padded to 11 characters, which leaves one blank
// after the ten letters of integrated and obliterate; a longer name would need every row shifted.
// Each summary repeats the title line of the command's own text word for word, so the two are
// changed together. The short names integ and integed have table rows but are not listed here.
const char kCommands[] =
    "\n"
    "    Ostrand client commands:\n"
    "\n"
    "\tadd        Open a new file to add it to the depot\n"
    "\tadmin      Perform administrative operations on the server\n"
    "\tbranch     Create or edit a branch specification\n"
    "\tbranches   Display list of branches\n"
    "\tchange     Create or edit a changelist description\n"
    "\tchanges    Display list of pending and submitted changelists\n"
    "\tclient     Create or edit a client specification and its view\n"
    "\tclients    Display list of known clients\n"
    "\tcounter    Display, set, or delete a counter\n"
    "\tcounters   Display list of known counters\n"
    "\tdelete     Open an existing file to delete it from the depot\n"
    "\tdepot      Create or edit a depot specification\n"
    "\tdepots     Display list of depots\n"
    "\tdescribe   Display a changelist description\n"
    "\tdiff       Display diff of client file with depot file\n"
    "\tdiff2      Display diff of two depot files\n"
    "\tdirs       List subdirectories of a given depot directory\n"
    "\tedit       Open an existing file for edit\n"
    "\tfilelog    List revision history of files\n"
    "\tfiles      List files in the depot\n"
    "\tfix        Mark jobs as being fixed by named changelists\n"
    "\tfixes      List what changelists fix what job\n"
    "\tflush      Fake a 'zq sync' by not moving files\n"
    "\tfstat      Dump file info\n"
    "\tgroup      Change members of a user group\n"
    "\tgroups     List groups (of users)\n"
    "\thave       List revisions last synced\n"
    "\thelp       Print the requested help message\n"
    "\tinfo       Print out client/server information\n"
    "\tintegrate  Schedule integration from one file to another\n"
    "\tintegrated Show integrations that have been submitted\n"
    "\tjob        Create or edit a defect (job) specification\n"
    "\tjobs       Display list of jobs\n"
    "\tjobspec    Edit the job template\n"
    "\tlabel      Create or edit a label specification\n"
    "\tlabels     Display list of labels\n"
    "\tlabelsync  Synchronize label with the current client contents\n"
    "\tlock       Lock an opened file against changelist submission\n"
    "\tlogger     Report what entries have changed\n"
    "\tobliterate Remove files and their history from the depot\n"
    "\topened     Display list of files opened for pending changelist\n"
    "\tpasswd     Set the user's password on the server\n"
    "\tprint      Retrieve a depot file to the standard output\n"
    "\tprotect    Modify protections in the server namespace\n"
    "\trename     Explains how to rename files\n"
    "\treopen     Change the type or changelist number of an opened file\n"
    "\tresolve    Merge open files with other revisions or files\n"
    "\tresolved   Show files that have been merged but not submitted\n"
    "\trevert     Discard changes from an opened file\n"
    "\treview     List and track changelists (for the review daemon)\n"
    "\treviews    Show what users are subscribed to review files\n"
    "\tset        Set variables for zq to use\n"
    "\tsubmit     Submit open files to the depot\n"
    "\tsync       Synchronize the client with its view of the depot\n"
    "\ttriggers   Modify list of pre-submit triggers\n"
    "\ttypemap    Modify the file name-to-type mapping table\n"
    "\tunlock     Release a locked file but leave it open\n"
    "\tuser       Create or edit a user specification\n"
    "\tusers      Display list of known users\n"
    "\tverify     Verify that the server archives are intact\n"
    "\twhere      Show how file names map through the client view\n"
    "\n"
    "    See 'zq help command' for help on a specific command.\n";

// Sent for "env", "environment" and "registry". Within a row the meaning starts 15 characters
// after the tab and the default 48 after it. The four names EDITOR to MERGE take 26 characters,
// too many for the first column, so their meaning stands on a line of its own behind 15 blanks.
// ZQPORT is in both lists: zq contacts that port and zqd listens on it, so a new default number
// concerns both rows.
const char kEnvironment[] =
    "\n"
    "    Environment variables used by zq:\n"
    "\n"
    "\tName           Meaning                          Default\n"
    "\t----           -------                          -------\n"
    "\tZQCLIENT       Name of your client workspace    the host name\n"
    "\tZQCONFIG       Name of a configuration file     none\n"
    "\tZQDIFF         Diff program to use on client    the built-in diff\n"
    "\tZQEDITOR       Editor for forms                 vi\n"
    "\tZQHOST         Name of the host computer        the host name\n"
    "\tZQMERGE        Merge program for resolve        none\n"
    "\tZQPAGER        Pager for 'zq resolve' output    none\n"
    "\tZQPASSWD       User password given to server    none\n"
    "\tZQPORT         Port to contact the server       localhost:1666\n"
    "\tZQUSER         Your user name                   $USER\n"
    "\tPWD            The current directory            the process's\n"
    "\tEDITOR, DIFF, PAGER, MERGE\n"
    "\t               Used when the ZQ forms are unset\n"
    "\n"
    "\tA configuration file named by ZQCONFIG, found in the current\n"
    "\tdirectory or the nearest directory above it, holds lines of the\n"
    "\tform NAME=value; its settings come before the environment's.\n"
    "\n"
    "    Environment variables used by zqd:\n"
    "\n"
    "\tZQDEBUG        Debug levels                     none\n"
    "\tZQJOURNAL      Journal file name                journal\n"
    "\tZQLOG          Error log file                   standard error\n"
    "\tZQPORT         Port to listen on                1666\n"
    "\tZQROOT         Server root directory            the current one\n";

// Sent for "flags" and "usage"; the general text points to the second name. These flags stand
// before the command, where a letter can mean something else than after it: 'zq -c ws edit -c 12
// a.c' names the workspace ws first and changelist 12 second. Each flag overrides a variable that
// kEnvironment lists, so a renamed variable has to be changed in both texts.
const char kFlags[] =
    "\n"
    "    Flags accepted by every zq command:\n"
    "\n"
    "    zq [ -c client -d dir -H host -p port -P password -u user ] cmd [ args ... ]\n"
    "\n"
    "\tThe -c flag names the client workspace, overriding $ZQCLIENT.\n"
    "\n"
    "\tThe -d flag gives the current directory, overriding $PWD.\n"
    "\n"
    "\tThe -H flag names the host, overriding $ZQHOST.\n"
    "\n"
    "\tThe -p flag gives the server's port (host:port), overriding\n"
    "\t$ZQPORT.\n"
    "\n"
    "\tThe -P flag gives the password, overriding $ZQPASSWD.\n"
    "\n"
    "\tThe -u flag names the user, overriding $ZQUSER.\n";

// The texts of add, edit and reopen send readers here for the values of their -t flag. The words
// $Id$, $Revision$ and $Header$ are meant to appear as they are; a source store that expands
// keywords would rewrite them inside this literal if it kept this file with expansion on. In the
// modifier list +ko is one entry of two letters, and no o stands alone.
const char kFiletypes[] =
    "\n"
    "    File types\n"
    "\n"
    "    Each file in the depot has a type that says how the server stores\n"
    "    it and how clients write it:\n"
    "\n"
    "\ttext       Text, stored as deltas; line ends converted per client\n"
    "\tbinary     Binary, stored compressed whole; written as is\n"
    "\tsymlink    A symbolic link; its target is its content\n"
    "\tresource   A resource fork\n"
    "\tapple      A file with data and resource forks\n"
    "\tunicode    Unicode text\n"
    "\n"
    "    Modifiers, appended to a type with '+' (as in text+kx):\n"
    "\n"
    "\t+x         The file is executable on the client\n"
    "\t+w         The file is always writable on the client\n"
    "\t+k         Keywords ($Id$, $Revision$ ...) are expanded\n"
    "\t+ko        Only the $Id$ and $Header$ keywords are expanded\n"
    "\t+l         The file is locked exclusively when opened\n"
    "\t+m         The client keeps the file's modification time\n"
    "\t+C         Each revision is stored whole, compressed\n"
    "\t+D         Revisions are stored as deltas\n"
    "\t+F         Each revision is stored whole, uncompressed\n"
    "\t+S         Only the head revision is stored\n"
    "\n"
    "    Older names stand for a type with modifiers: ltext, ctext,\n"
    "    ktext, ttext, xtext, cxtext, xltext, kxtext, ubinary, tbinary,\n"
    "    uxbinary, xbinary, uresource, tempobj and xtempobj.\n";

// One syntax serves two places, the JobView field and 'zq jobs -e', so a change to the query
// language has to be shown here once for both. The rule for ^ means that 'user=bob ^status=closed'
// is a query while '^status=closed' alone is not. The text of jobs names this topic, so its row
// must stay.
const char kJobview[] =
    "\n"
    "    Job views\n"
    "\n"
    "    The JobView field of a user specification selects jobs that\n"
    "    'zq change' and 'zq submit' list in a new changelist form.  It\n"
    "    is a job query as 'zq jobs -e' takes it:\n"
    "\n"
    "\tfield=value         jobs whose field holds the value\n"
    "\tword                jobs with the word in any field\n"
    "\texpr expr           both (also expr & expr)\n"
    "\texpr | expr         either\n"
    "\t^expr               not (only after another expression)\n"
    "\t( expr )            grouping\n"
    "\n"
    "    For example, 'status=open user=bob' lists the open jobs that\n"
    "    name bob.  Values may end in '*'; dates compare with <, <=, =,\n"
    "    >= and >.\n";

// The error message quoted here names the topic itself, so the name maxresults must stay in the
// table for that advice to work. As an example of the group rule, a user in groups with limits
// 1000 and 5000 may read 5000 rows, and membership in a third group with 'unlimited' removes the
// limit.
const char kMaxresults[] =
    "\n"
    "    Maximum results\n"
    "\n"
    "    The administrator may limit the number of rows a command may\n"
    "    read for the members of a group (the MaxResults field of 'zq\n"
    "    group').  A user in several groups gets the highest of their\n"
    "    limits; a group with 'unlimited' lifts the limit.  A command that\n"
    "    would read more fails with:\n"
    "\n"
    "\tRequest too large (over N); see 'zq help maxresults'.\n"
    "\n"
    "    Name fewer files (a narrower path, a revision range) to stay\n"
    "    within the limit.\n";

// Explains what other usage lines abbreviate as [rev] and [revRange]. By the last rule a command
// that takes a range reads file#5 as everything up to revision 5, while file#3,#5 starts at 3.
// After @ come four kinds of value, a changelist number, a label, a client or a date, so file@10
// means changelist 10 and file#10 means revision 10.
const char kRevisions[] =
    "\n"
    "    Revisions\n"
    "\n"
    "    A file argument may end in a revision specification:\n"
    "\n"
    "\tfile#n              revision number n\n"
    "\tfile#head           the newest revision\n"
    "\tfile#have           the revision last synced to the client\n"
    "\tfile#none           no revision: the file is absent\n"
    "\tfile@n              the revision as of changelist n\n"
    "\tfile@label          the revision in the label\n"
    "\tfile@client         the revision the client has\n"
    "\tfile@yyyy/mm/dd     the revision as of the date (and\n"
    "\t                    yyyy/mm/dd:hh:mm:ss for a time)\n"
    "\n"
    "    Two specifications joined by ',' give a range, as in\n"
    "    file#3,#5 or file@10,@20.  Commands that take a range read a\n"
    "    lone revision as the upper end of one.\n";

const char kViews[] =
    "\n"
    "    Views\n"
    "\n"
    "    A view maps depot files to client files (in a client\n"
    "    specification) or one set of depot files to another (in a branch\n"
    "    specification).  Each line has two paths:\n"
    "\n"
    "\t//depot/main/... //myclient/main/...\n"
    "\n"
    "    Wildcards: '...' matches any characters including '/', '*' any\n"
    "    characters except '/', and %1 to %9 match as '*' does and can be\n"
    "    moved around.  A line beginning with '-' removes files from the\n"
    "    view; a later line overrides an earlier one.  Quote a path that\n"
    "    holds a blank.\n";

// No other text points to this topic, so a user has to know the name undoc. The admin copy
// commands, 'jobs -R' and the zqd flags are described only here. The flags of fstat and counter
// stand in their own texts as well, so a change to them touches two places.
const char kUndoc[] =
    "\n"
    "    Unsupported commands and options\n"
    "\n"
    "    These are not for daily use and may change:\n"
    "\n"
    "\tzq admin copyin prefix    copy table files from a prefix into the\n"
    "\t                          server root\n"
    "\tzq admin copyout prefix   copy the server's table files to a prefix\n"
    "\tzq fstat -C -H -P -W      select files by client, head, path, where\n"
    "\tzq jobs -R                rebuild the job index (super)\n"
    "\tzq counter -f             set a protected counter (super)\n"
    "\tzqd -xf, -xx              repairs and the consistency check\n";

// A topic that is no command: it has a heading in place of the name and summary, and no usage
// line. The general text lists it under the name credits.
const char kCredits[] =
    "\n"
    "    Credits\n"
    "\n"
    "    Ostrand was designed, written and tested by its development\n"
    "    team, with thanks to everyone who reported a fault.  It uses the\n"
    "    zlib compression library.\n";

// Sets the notation of the usage lines: brackets enclose what may be left out, and '...' repeats
// the argument before it, so 'zq add -c 12 a.c b.c' fits. The path of a file whose head revision
// is deleted counts as free, which is why it can be added again. The type map mentioned in the
// last paragraph is the table that 'zq typemap' edits.
const char kAdd[] =
    "\n"
    "    add -- Open a new file to add it to the depot\n"
    "\n"
    "    zq add [ -c changelist# ] [ -t type ] file ...\n"
    "\n"
    "\tOpens the named files for addition to the depot.  They are added\n"
    "\tto the depot when the changelist is submitted.  Each file must lie\n"
    "\tin the client view and must not exist in the depot (unless its\n"
    "\thead revision is deleted).\n"
    "\n"
    "\tThe -c flag opens the files in the given pending changelist\n"
    "\tinstead of the default changelist.\n"
    "\n"
    "\tThe -t flag gives the file type (see 'zq help filetypes'); without\n"
    "\tit the type comes from the type map or from the file's content.\n";

// With the prefix day and the number 7 the files are day.ckp.7 and day.jnl.7; without a prefix
// they are checkpoint.7 and journal.7. Checkpoint includes the journal step, so running both
// commands is not needed to save and truncate the journal. The forms copyin and copyout are left
// to the undoc topic.
const char kAdmin[] =
    "\n"
    "    admin -- Perform administrative operations on the server\n"
    "\n"
    "    zq admin checkpoint [ -z ] [ prefix ]\n"
    "    zq admin journal [ -z ] [ prefix ]\n"
    "    zq admin stop\n"
    "\n"
    "\t'zq admin checkpoint' writes every table into a checkpoint file,\n"
    "\tsaves the journal and truncates it, as 'zqd -jc' does.\n"
    "\n"
    "\t'zq admin journal' saves the journal and truncates it, as 'zqd\n"
    "\t-jj' does.\n"
    "\n"
    "\tThe -z flag compresses the files with gzip.  A prefix names them\n"
    "\tprefix.ckp.N and prefix.jnl.N instead of checkpoint.N and\n"
    "\tjournal.N.\n"
    "\n"
    "\t'zq admin stop' stops the server once no command writes any\n"
    "\ttable.\n"
    "\n"
    "\tThe admin command needs the super right.\n";

// The four usage lines are edit, delete, write out and read in, a pattern that the texts of
// client, label and user share. The -f flag is missing from the -o line because writing out
// changes nothing that an owner could object to.
const char kBranch[] =
    "\n"
    "    branch -- Create or edit a branch specification\n"
    "\n"
    "    zq branch [ -f ] name\n"
    "    zq branch -d [ -f ] name\n"
    "    zq branch -o name\n"
    "    zq branch -i [ -f ]\n"
    "\n"
    "\tCreates a new branch specification or edits an existing one in\n"
    "\tthe editor.  A branch view maps source files to target files for\n"
    "\t'zq integrate -b'.\n"
    "\n"
    "\tThe -d flag deletes the branch; the -f flag lets a super user\n"
    "\tchange or delete a branch owned by someone else.\n"
    "\n"
    "\tThe -o flag writes the specification to the standard output; the\n"
    "\t-i flag reads it from the standard input.\n";

// RhHelpText compares whole names, so the plural needs a row and a text of its own and is not
// found through "branch". The plural lists what the singular edits.
const char kBranches[] =
    "\n"
    "    branches -- Display list of branches\n"
    "\n"
    "    zq branches\n"
    "\n"
    "\tLists each branch specification with its date and description.\n";

// Leaving a file out of the form does not revert it; it stays open in the default changelist. A
// changelist that still holds files or fixes can be emptied for -d by 'zq reopen -c default' and
// 'zq fix -d'. The -s flag is missing from the delete line since no form is shown there.
const char kChange[] =
    "\n"
    "    change -- Create or edit a changelist description\n"
    "\n"
    "    zq change [ -f -s ] [ changelist# ]\n"
    "    zq change -d [ -f ] changelist#\n"
    "    zq change -o [ -s ] [ changelist# ]\n"
    "    zq change -i [ -f -s ]\n"
    "\n"
    "\tCreates a new pending changelist, or edits the description and\n"
    "\tthe file list of a pending one, in the editor.  Files left out of\n"
    "\tthe list move to the default changelist.\n"
    "\n"
    "\tThe -d flag deletes a pending changelist that holds no files and\n"
    "\tno fixes.  The -f flag lets a super user edit the description of\n"
    "\ta submitted changelist or delete one of another user.\n"
    "\n"
    "\tThe -o flag writes the form to the standard output; the -i flag\n"
    "\treads it from the standard input.  The -s flag shows job status\n"
    "\twords in the form.\n";

// Here -s takes a word, as in '-s pending', while in the texts of change and submit it stands
// alone and shows job status in the form. Since the list runs newest first, '-m 5' gives the five
// newest changelists that match.
const char kChanges[] =
    "\n"
    "    changes -- Display list of pending and submitted changelists\n"
    "\n"
    "    zq changes [ -i -l -m count -s status ] [ file[revRange] ... ]\n"
    "\n"
    "\tLists changelists, newest first, or only those that affect the\n"
    "\tnamed files.\n"
    "\n"
    "\tThe -i flag also lists changelists integrated into the files.\n"
    "\n"
    "\tThe -l flag shows the full description of each changelist.\n"
    "\n"
    "\tThe -m flag lists at most count changelists.\n"
    "\n"
    "\tThe -s flag lists only 'pending' or only 'submitted' ones.\n";

// The current client is the one chosen by ZQCLIENT or by a -c flag before the command. Only the
// delete form requires a name, so that leaving it out cannot stand for the current client. The -f
// flag covers two separate obstacles, a locked client and one with opened files.
const char kClient[] =
    "\n"
    "    client -- Create or edit a client specification and its view\n"
    "\n"
    "    zq client [ -f -t template ] [ name ]\n"
    "    zq client -d [ -f ] name\n"
    "    zq client -o [ -t template ] [ name ]\n"
    "    zq client -i [ -f ]\n"
    "\n"
    "\tCreates a new client specification or edits one in the editor:\n"
    "\tits root directory, options and the view that maps depot files\n"
    "\tinto the workspace.  Without a name it edits the current client.\n"
    "\n"
    "\tThe -t flag copies the view and options of another client.\n"
    "\n"
    "\tThe -d flag deletes the client; the -f flag lets a super user\n"
    "\tchange or delete a locked client, or one with opened files.\n"
    "\n"
    "\tThe -o flag writes the specification to the standard output; the\n"
    "\t-i flag reads it from the standard input.\n";

// Takes no argument, so the list cannot be narrowed. For the current client alone, info shows the
// root too.
const char kClients[] =
    "\n"
    "    clients -- Display list of known clients\n"
    "\n"
    "    zq clients\n"
    "\n"
    "\tLists each client workspace with its date, root and description.\n";

// The number of arguments chooses the action: 'zq counter x' shows the counter and 'zq counter x
// 5' sets it. Two rights are involved, review for ordinary counters and super with -f for the four
// names in the last line. The texts of review and logger use such counters through their -t flag.
const char kCounter[] =
    "\n"
    "    counter -- Display, set, or delete a counter\n"
    "\n"
    "    zq counter name\n"
    "    zq counter [ -f ] name value\n"
    "    zq counter -d name\n"
    "\n"
    "\tShows the value of a counter, sets it, or deletes it.  Review\n"
    "\tdaemons keep their place in counters.  Setting or deleting needs\n"
    "\tthe review right.\n"
    "\n"
    "\tThe -f flag lets a super user set the server's own counters\n"
    "\t(change, job, journal, upgrade).\n";

// The word every takes in the server's own four counters that the text of counter names, so they
// are shown here even though setting them needs -f.
const char kCounters[] =
    "\n"
    "    counters -- Display list of known counters\n"
    "\n"
    "    zq counters\n"
    "\n"
    "\tLists every counter with its value.\n";

// Two moments have to be kept apart: the workspace copy goes at once, the depot file only with the
// submit. Until then revert can put the file back. The paragraph on -c is worded as in add and
// edit.
const char kDelete[] =
    "\n"
    "    delete -- Open an existing file to delete it from the depot\n"
    "\n"
    "    zq delete [ -c changelist# ] file ...\n"
    "\n"
    "\tOpens the named files for deletion and removes them from the\n"
    "\tworkspace.  They are deleted in the depot when the changelist is\n"
    "\tsubmitted.\n"
    "\n"
    "\tThe -c flag opens the files in the given pending changelist\n"
    "\tinstead of the default changelist.\n";

// The delete line has no -f form, so the rule that the depot must be empty has no override in this
// text. A local depot needs no address, while a remote one is found by it.
const char kDepot[] =
    "\n"
    "    depot -- Create or edit a depot specification\n"
    "\n"
    "    zq depot name\n"
    "    zq depot -d name\n"
    "    zq depot -o name\n"
    "    zq depot -i\n"
    "\n"
    "\tCreates or edits a depot: local (its archives under the server\n"
    "\troot) or remote (another server, named by its address).  Needs\n"
    "\tthe super right.\n"
    "\n"
    "\tThe -d flag deletes an empty depot.  The -o flag writes the\n"
    "\tspecification to the standard output; the -i flag reads it from\n"
    "\tthe standard input.\n";

// The type shown is one of the two that the text of depot explains, local or remote; the address
// belongs to the remote kind.
const char kDepots[] =
    "\n"
    "    depots -- Display list of depots\n"
    "\n"
    "    zq depots\n"
    "\n"
    "\tLists each depot with its date, type, address, map and\n"
    "\tdescription.\n";

// The flag follows -d without a blank, so -du is one argument. The letters n, c, s and u are the
// same as in the text of diff and have to agree with it. A bare -s leaves differences out, whereas
// -ds shortens them to a summary.
const char kDescribe[] =
    "\n"
    "    describe -- Display a changelist description\n"
    "\n"
    "    zq describe [ -d<flag> -s ] changelist# ...\n"
    "\n"
    "\tShows each changelist's description, the jobs it fixes and its\n"
    "\tfiles, and for a submitted changelist the differences it made.\n"
    "\n"
    "\tThe -d flag passes a flag to the diff: -dn RCS, -dc context,\n"
    "\t-ds summary, -du unified.\n"
    "\n"
    "\tThe -s flag leaves out the differences.\n";

// The order of the letters matters: -ds asks for a summary diff, while -sd lists unopened files
// that are missing. The four -s flags split files by two questions, opened or not and different or
// not: an opened file that was changed is listed by -sa and not by -sr, and an unopened one that
// was changed is listed by -se.
const char kDiff[] =
    "\n"
    "    diff -- Display diff of client file with depot file\n"
    "\n"
    "    zq diff [ -d<flag> -f -sa -sd -se -sr -t ] [ file[rev] ... ]\n"
    "\n"
    "\tCompares workspace files with depot revisions: opened files with\n"
    "\tthe revision they were opened from, or with the revision named.\n"
    "\n"
    "\tThe -d flag passes a flag to the diff: -dn RCS, -dc context,\n"
    "\t-ds summary, -du unified.\n"
    "\n"
    "\tThe -f flag compares every file, opened or not.\n"
    "\n"
    "\tThe -s flags only list file names: -sa opened files that differ,\n"
    "\t-sd unopened files that are missing, -se unopened files that\n"
    "\tdiffer, -sr opened files that do not differ.\n"
    "\n"
    "\tThe -t flag compares binary files too.\n";

// The nested brackets after -b mean that a single path is taken as file2, the target side; file1
// can only be given together with it. Without -b both paths are required.
const char kDiff2[] =
    "\n"
    "    diff2 -- Display diff of two depot files\n"
    "\n"
    "    zq diff2 [ -d<flag> -q -t ] file1 file2\n"
    "    zq diff2 [ -d<flag> -q -t ] -b branch [ [ file1 ] file2 ]\n"
    "\n"
    "\tCompares two depot revisions, or each pair of files a branch view\n"
    "\tmaps onto each other.\n"
    "\n"
    "\tThe -d flag passes a flag to the diff.  The -q flag lists only the\n"
    "\tfiles that differ.  The -t flag compares binary files too.\n";

// The flags pull in different ways: -C and -H narrow the list, while -D widens it by directories
// whose files are deleted. The slash-free '*' matches within one level, as the views topic
// explains.
const char kDirs[] =
    "\n"
    "    dirs -- List subdirectories of a given depot directory\n"
    "\n"
    "    zq dirs [ -C -D -H ] depot-directory ...\n"
    "\n"
    "\tLists the directories directly below each argument, which may end\n"
    "\tin '*'.\n"
    "\n"
    "\tThe -C flag lists only directories in the client view.  The -D\n"
    "\tflag also lists directories of deleted files.  The -H flag lists\n"
    "\tonly directories of files the client has.\n";

// Unlike add, which needs a path free in the depot, edit needs an existing file, and its -t
// replaces a type that the file already has. For a file that is open already, the text of reopen
// describes the same two flags.
const char kEdit[] =
    "\n"
    "    edit -- Open an existing file for edit\n"
    "\n"
    "    zq edit [ -c changelist# ] [ -t type ] file ...\n"
    "\n"
    "\tOpens the named files for editing and makes them writable.  The\n"
    "\tchanges go to the depot when the changelist is submitted.\n"
    "\n"
    "\tThe -c flag opens the files in the given pending changelist\n"
    "\tinstead of the default changelist.\n"
    "\n"
    "\tThe -t flag changes the file type (see 'zq help filetypes').\n";

// The limit of -m counts for each file: '-m 3' with two files can list six revisions, while -m in
// the text of changes limits the whole list. The -i flag follows a file back to its source here
// and does not stand for integrated changelists as it does there.
const char kFilelog[] =
    "\n"
    "    filelog -- List revision history of files\n"
    "\n"
    "    zq filelog [ -i -l -m maxRevs ] file ...\n"
    "\n"
    "\tLists each file's revisions, newest first, with their changelists,\n"
    "\tactions, dates, users and the integrations that touched them.\n"
    "\n"
    "\tThe -i flag follows a branched file back into its source.\n"
    "\n"
    "\tThe -l flag shows full descriptions.\n"
    "\n"
    "\tThe -m flag lists at most maxRevs revisions of each file.\n";

// The file argument has no brackets, so at least one must be given; the texts of have and opened
// put theirs in brackets. The revision named follows the syntax of the revisions topic.
const char kFiles[] =
    "\n"
    "    files -- List files in the depot\n"
    "\n"
    "    zq files file[revRange] ...\n"
    "\n"
    "\tLists the head revision of each named file, or the revision\n"
    "\tnamed, with its action, changelist and type.\n";

// The -c flag stands outside the brackets because a fix ties a job to a changelist and cannot be
// recorded without one. With '-s open -c 12 jobA' the job takes the status open where it would
// otherwise become closed.
const char kFix[] =
    "\n"
    "    fix -- Mark jobs as being fixed by named changelists\n"
    "\n"
    "    zq fix [ -d ] [ -s status ] -c changelist# jobName ...\n"
    "\n"
    "\tRecords that the changelist fixes each job; a submitted changelist\n"
    "\tcloses the jobs.\n"
    "\n"
    "\tThe -d flag removes the fixes.\n"
    "\n"
    "\tThe -s flag gives the status the jobs take instead of 'closed'.\n";

// The sentence follows the usage line: nothing given lists every fix, -j picks a job, -c a
// changelist, and file arguments pick changelists by what they touch. The -i flag widens only the
// last of these.
const char kFixes[] =
    "\n"
    "    fixes -- List what changelists fix what job\n"
    "\n"
    "    zq fixes [ -i ] [ -c changelist# ] [ -j jobName ] [ file[revRange] ... ]\n"
    "\n"
    "\tLists the fixes of every job, of one job, of one changelist, or of\n"
    "\tthe changelists that affect the named files.\n"
    "\n"
    "\tThe -i flag also takes changelists integrated into the files.\n";

// The usage line matches that of sync, since both take the same flags and revisions; only the
// writing of files differs. After a flush the server's record can differ from the disk, and have
// shows the record.
const char kFlush[] =
    "\n"
    "    flush -- Fake a 'zq sync' by not moving files\n"
    "\n"
    "    zq flush [ -f -n ] [ file[revRange] ... ]\n"
    "\n"
    "\tRecords in the server that the client has the named revisions,\n"
    "\twithout writing any file into the workspace.\n"
    "\n"
    "\tThe -f flag records files the client is already said to have.\n"
    "\tThe -n flag only shows what would be recorded.\n";

// Case matters among the flags: -c takes a changelist number, and -C stands alone and selects by
// client view. The flags -C, -H and -W each drop files from the list, -s drops lines about other
// clients, and -l adds to what is shown. The undoc topic lists four of these flags again.
const char kFstat[] =
    "\n"
    "    fstat -- Dump file info\n"
    "\n"
    "    zq fstat [ -c changelist# ] [ -C -l -H -P -s -W ] file[rev] ...\n"
    "\n"
    "\tShows what the server knows of each file as tagged lines: depot and\n"
    "\tclient paths, head revision, the revision the client has, how it\n"
    "\tis opened and who else has it opened.\n"
    "\n"
    "\tThe -c flag lists only files changed in that changelist or later.\n"
    "\tThe -C flag lists only files in the client view, -H only files the\n"
    "\tclient has, -W only files it has opened.  The -l flag also shows\n"
    "\tfile sizes; -P shows client paths in client syntax; -s leaves out\n"
    "\tother clients' opens.\n";

// The MaxResults field named here is explained in the maxresults topic, including what happens
// when a user is in several groups. The same four forms appear in the text of depot, likewise
// without an -f flag.
const char kGroup[] =
    "\n"
    "    group -- Change members of a user group\n"
    "\n"
    "    zq group name\n"
    "    zq group -d name\n"
    "    zq group -o name\n"
    "    zq group -i\n"
    "\n"
    "\tCreates or edits a group in the editor: its users, its subgroups\n"
    "\tand its MaxResults limit.  Needs the super right.\n"
    "\n"
    "\tThe -d flag deletes the group.  The -o flag writes the\n"
    "\tspecification to the standard output; the -i flag reads it from\n"
    "\tthe standard input.\n";

// The one optional argument is a user, not a group: 'zq groups bob' answers which groups bob is
// in. To see the members of a group, 'zq group -o name' writes its specification.
const char kGroups[] =
    "\n"
    "    groups -- List groups (of users)\n"
    "\n"
    "    zq groups [ user ]\n"
    "\n"
    "\tLists every group, or the groups the user belongs to.\n";

// Shows the revisions that file#have refers to. They come from the server's record, which flush
// can change without touching the workspace, so a listed file need not be on the disk.
const char kHave[] =
    "\n"
    "    have -- List revisions last synced\n"
    "\n"
    "    zq have [ file ... ]\n"
    "\n"
    "\tLists the revision of each file the client workspace has, with its\n"
    "\tdepot and local paths.\n";

// Describes rhUserHelp: several names are answered in the order given, and an unknown one brings a
// message while the rest are still sent. The usage string in that function's RhCommandDef is a
// separate literal and has to be changed along with this one.
const char kHelp[] =
    "\n"
    "    help -- Print the requested help message\n"
    "\n"
    "    zq help [ command ... ]\n"
    "\n"
    "\tPrints the help of each named command or topic, or the general\n"
    "\thelp without one.\n";

// Sums up the lines that rhUserInfo sends, so a line added or removed there may need a change
// here. Client host and client address are sent too but not named in this summary.
const char kInfo[] =
    "\n"
    "    info -- Print out client/server information\n"
    "\n"
    "    zq info\n"
    "\n"
    "\tShows who the client says it is, its workspace root and current\n"
    "\tdirectory, and the server's address, root, date and version.\n";

// Sent for "integ" and "integrate". The -r flag works on the direction of a branch view: for a
// view line that maps A to B, -r integrates from B to A. With -b the target paths may be left out,
// and the view then supplies them. This text describes the first of three steps; resolve and
// submit follow, and their texts carry on from here.
const char kIntegrate[] =
    "\n"
    "    integrate -- Schedule integration from one file to another\n"
    "\n"
    "    zq integrate [ -c changelist# -d -f -i -n -r -s from -t -v ] from to\n"
    "    zq integrate [ -c changelist# -d -f -i -n -r -s from -t -v ] -b branch [ to ... ]\n"
    "\n"
    "\tOpens the target files for branch or integrate, so that changes\n"
    "\tmade to the source files can be merged into them with 'zq\n"
    "\tresolve' and then submitted.\n"
    "\n"
    "\tThe -b flag takes the source and target files from a branch view;\n"
    "\tthe -r flag reverses its direction; the -s flag limits the source\n"
    "\tfiles.\n"
    "\n"
    "\tThe -c flag opens the files in the given pending changelist.  The\n"
    "\t-d flag allows integrating deleted files.  The -f flag integrates\n"
    "\tall revisions again, even those integrated before.  The -i flag\n"
    "\tallows integrating files with no common base.  The -n flag only\n"
    "\tshows what would be done.  The -t flag takes the source's file\n"
    "\ttype.  The -v flag leaves new branches out of the workspace.\n";

// Sent for "integed" and "integrated". Covers the time after the submit; for files still open, the
// text of resolved covers the same question.
const char kIntegrated[] =
    "\n"
    "    integrated -- Show integrations that have been submitted\n"
    "\n"
    "    zq integrated file ...\n"
    "\n"
    "\tLists the submitted integrations into and out of each file.\n";

// The word new acts as if no name were given, so it cannot be chosen as a job's name: 'zq job new'
// gets the next number. The read-only fields that -f opens up are set in the template that jobspec
// edits.
const char kJob[] =
    "\n"
    "    job -- Create or edit a defect (job) specification\n"
    "\n"
    "    zq job [ -f ] [ jobName ]\n"
    "    zq job -d jobName\n"
    "    zq job -o [ jobName ]\n"
    "    zq job -i [ -f ]\n"
    "\n"
    "\tCreates a new job or edits one in the editor.  Without a name (or\n"
    "\twith 'new') the server gives the job the next number.\n"
    "\n"
    "\tThe -d flag deletes the job.  The -f flag lets a super user set\n"
    "\tread-only fields.  The -o flag writes the specification to the\n"
    "\tstandard output; the -i flag reads it from the standard input.\n";

// The query of -e has its own topic, jobview, and the same language is used in user
// specifications. A small -r reverses the order, while the capital -R of the undoc topic rebuilds
// the index, so the case must be kept. File arguments select jobs through their fixes and not by
// the jobs' own text.
const char kJobs[] =
    "\n"
    "    jobs -- Display list of jobs\n"
    "\n"
    "    zq jobs [ -e query -i -l -m count -r ] [ file[revRange] ... ]\n"
    "\n"
    "\tLists jobs, or those fixed by changelists that affect the named\n"
    "\tfiles.\n"
    "\n"
    "\tThe -e flag lists only jobs that match the query (see 'zq help\n"
    "\tjobview').  The -i flag also takes integrated changelists.  The\n"
    "\t-l flag shows full descriptions.  The -m flag lists at most count\n"
    "\tjobs.  The -r flag lists them oldest first.\n";

// No form takes a name, because there is one template for all jobs. The fields it defines are the
// ones that job forms show and that queries such as status=open refer to.
const char kJobspec[] =
    "\n"
    "    jobspec -- Edit the job template\n"
    "\n"
    "    zq jobspec\n"
    "    zq jobspec -o\n"
    "    zq jobspec -i\n"
    "\n"
    "\tEdits the fields every job has, their values and presets.  Needs\n"
    "\tthe super right.  The -o flag writes the template to the standard\n"
    "\toutput; the -i flag reads it from the standard input.\n";

// A name is required in every form but -i, unlike client and user, which fall back to the current
// one; there is no current label. The view only limits what may go in, so a new label holds
// nothing until labelsync has run.
const char kLabel[] =
    "\n"
    "    label -- Create or edit a label specification\n"
    "\n"
    "    zq label [ -f -t template ] name\n"
    "    zq label -d [ -f ] name\n"
    "    zq label -o [ -t template ] name\n"
    "    zq label -i [ -f ]\n"
    "\n"
    "\tCreates or edits a label: its owner, options and the view that\n"
    "\tlimits the files it may hold.  'zq labelsync' puts revisions in it.\n"
    "\n"
    "\tThe -t flag copies the view and options of another label.  The -d\n"
    "\tflag deletes the label; the -f flag lets a super user change or\n"
    "\tdelete a locked label.  The -o flag writes the specification to\n"
    "\tthe standard output; the -i flag reads it from the standard input.\n";

// Shows the labels themselves and not the files in them. Like clients, it takes no argument to
// narrow the list.
const char kLabels[] =
    "\n"
    "    labels -- Display list of labels\n"
    "\n"
    "    zq labels\n"
    "\n"
    "\tLists each label with its date and description.\n";

// The -l flag stands outside the brackets because there is no default label. As an example, the
// label holds a#1 and b#2 and the client has only a#3: a plain run leaves a#3 alone in the label,
// while with -a the result is a#3 and b#2.
const char kLabelsync[] =
    "\n"
    "    labelsync -- Synchronize label with the current client contents\n"
    "\n"
    "    zq labelsync [ -a -d -n ] -l label [ file[revRange] ... ]\n"
    "\n"
    "\tMakes the label hold the revisions the client has of the named\n"
    "\tfiles (or of the revisions named), and no others.\n"
    "\n"
    "\tThe -a flag adds files without removing any.  The -d flag removes\n"
    "\tthe named files from the label.  The -n flag only shows what would\n"
    "\tbe done.\n";

// Other clients may still open and edit a locked file; what they cannot do is submit it. The lock
// can also be given up early with unlock. The +l modifier in the filetypes topic takes such a lock
// when the file is opened.
const char kLock[] =
    "\n"
    "    lock -- Lock an opened file against changelist submission\n"
    "\n"
    "    zq lock [ -c changelist# ] [ file ... ]\n"
    "\n"
    "\tLocks opened files so that no other client can submit them until\n"
    "\tthis client submits or reverts them.\n"
    "\n"
    "\tThe -c flag locks the files opened in that changelist.\n";

// The word logger is both the command and the name of the counter it reads. Listing removes
// nothing: only -c and -t together drop entries and move the counter, so a reader can finish its
// work first and then mark it as done.
const char kLogger[] =
    "\n"
    "    logger -- Report what entries have changed\n"
    "\n"
    "    zq logger [ -c sequence# ] [ -t counter ]\n"
    "\n"
    "\tLists the changelists and jobs that changed since the counter\n"
    "\tlogger was set, for programs that keep other systems in step.\n"
    "\n"
    "\tWith both -c and -t the entries up to the sequence number are\n"
    "\tremoved and the counter is set to it (review right).\n";

// The default is the reverse of sync and integrate: those act unless -n is given, whereas here
// nothing is removed unless -y is given. A run without -y therefore shows the extent before the
// same command is repeated with it.
const char kObliterate[] =
    "\n"
    "    obliterate -- Remove files and their history from the depot\n"
    "\n"
    "    zq obliterate [ -y -z ] file[revRange] ...\n"
    "\n"
    "\tRemoves the named revisions and every record of them: archives,\n"
    "\tintegrations, labels and client records.  Needs the super right.\n"
    "\n"
    "\tWithout -y it only shows what would be removed.  The -z flag\n"
    "\tundoes lazy copies made by branching.\n";

// Without -a the list is that of the current client. The changelist shown for a file is the one
// that -c selects by here and that reopen can change.
const char kOpened[] =
    "\n"
    "    opened -- Display list of files opened for pending changelist\n"
    "\n"
    "    zq opened [ -a -c changelist# ] [ file ... ]\n"
    "\n"
    "\tLists the files the client has opened, with their revisions,\n"
    "\tactions, changelists and types.\n"
    "\n"
    "\tThe -a flag lists the files every client has opened.  The -c flag\n"
    "\tlists the files of one changelist.\n";

// The letter P has two meanings by position: in 'zq -P x passwd -P y' the first gives the password
// used for the command and the second the new password. An empty new password is a valid answer
// with an effect of its own, not a way to cancel.
const char kPasswd[] =
    "\n"
    "    passwd -- Set the user's password on the server\n"
    "\n"
    "    zq passwd [ -O oldPassword -P newPassword ] [ user ]\n"
    "\n"
    "\tAsks for the old password (when one is set) and twice for the new\n"
    "\tone, and stores the new one.  An empty new password removes the\n"
    "\tpassword.  A super user may name another user, whose old password\n"
    "\tis not asked for.\n"
    "\n"
    "\tThe -O and -P flags give the old and the new password instead of\n"
    "\tasking for them.\n";

// Here -o takes a local file name, unlike the specification commands, where a bare -o writes to
// the standard output. As print writes there already, the flag is needed only to send the contents
// elsewhere.
const char kPrint[] =
    "\n"
    "    print -- Retrieve a depot file to the standard output\n"
    "\n"
    "    zq print [ -o localFile -q ] file[revRange] ...\n"
    "\n"
    "\tWrites the contents of each file's head revision, or of the\n"
    "\trevision named, each after a header line.\n"
    "\n"
    "\tThe -o flag writes to the local file instead.  The -q flag leaves\n"
    "\tout the header lines.\n";

// The exception for an empty table lets the first lines be written, since no one can hold the
// super right before a line grants it. A right with '=' is a single right, listed apart from the
// plain names. As '-' lines take away what others grant, the order of lines has to be kept when
// the table is edited.
const char kProtect[] =
    "\n"
    "    protect -- Modify protections in the server namespace\n"
    "\n"
    "    zq protect\n"
    "    zq protect -o\n"
    "    zq protect -i\n"
    "\n"
    "\tEdits the protections table: each line grants a right (list, read,\n"
    "\topen, write, review, super, or =read, =branch, =open, =write) to a\n"
    "\tuser or group, from a host, on a depot path; a line beginning with\n"
    "\t'-' takes it away.  Needs the super right, except while the table\n"
    "\tis empty.\n"
    "\n"
    "\tThe -o flag writes the table to the standard output; the -i flag\n"
    "\treads it from the standard input.\n";

// Sent for 'zq help rename' only; the command itself is answered by rhUserRename with a message of
// its own, so new advice has to go into both. In the recipe the branch comes before the delete,
// and one submit takes both, so the depot never lacks the file under both names. A second tab sets
// the sample commands off from the text.
const char kRename[] =
    "\n"
    "    rename -- Explains how to rename files\n"
    "\n"
    "    zq rename\n"
    "\n"
    "\tThere is no rename command.  To rename a file, branch it to its\n"
    "\tnew name and delete the old one:\n"
    "\n"
    "\t\tzq integrate from to\n"
    "\t\tzq delete from\n"
    "\t\tzq submit\n"
    "\n"
    "\tThe new file keeps the history of the old one.\n";

// The word default is needed as a value because the default changelist has no number to give. Both
// flags may be used at once. Only the record of the open file changes, as its content plays no
// part here.
const char kReopen[] =
    "\n"
    "    reopen -- Change the type or changelist number of an opened file\n"
    "\n"
    "    zq reopen [ -c changelist# ] [ -t type ] file ...\n"
    "\n"
    "\tMoves opened files into another pending changelist, or changes the\n"
    "\ttype they will be submitted with.\n"
    "\n"
    "\tThe -c flag names the changelist ('default' for the default one).\n"
    "\tThe -t flag gives the new type (see 'zq help filetypes').\n";

// The five -a flags differ in what they leave unresolved. A file changed on both sides without a
// conflict is skipped by -as but accepted by -am; with a conflict -am skips it too, and -af takes
// the merge with the conflict in it. The flags -at and -ay do not merge at all but take one side
// whole.
const char kResolve[] =
    "\n"
    "    resolve -- Merge open files with other revisions or files\n"
    "\n"
    "    zq resolve [ -af -am -as -at -ay -f -n -t -v ] [ file ... ]\n"
    "\n"
    "\tMerges the changes scheduled by 'zq sync' or 'zq integrate' into\n"
    "\tthe opened files, asking for each file whether to accept the\n"
    "\tmerge, the other file, your file or an edited result.\n"
    "\n"
    "\tThe -a flags accept without asking: -am the merge when it has no\n"
    "\tconflicts, -af the merge even with conflicts, -as only files\n"
    "\tchanged on one side, -at theirs, -ay yours.\n"
    "\n"
    "\tThe -f flag resolves files already resolved again.  The -n flag\n"
    "\tonly lists the files to resolve.  The -t flag merges binary files\n"
    "\tas text.  The -v flag marks every change in the merge.\n";

// Reports on opened files only, so a file leaves this list when it is submitted or reverted; from
// the submit on, integrated shows what was merged.
const char kResolved[] =
    "\n"
    "    resolved -- Show files that have been merged but not submitted\n"
    "\n"
    "    zq resolved [ file ... ]\n"
    "\n"
    "\tLists the opened files that were resolved, with how.\n";

// The file argument is required, so a bare 'zq revert' does not throw away every change in the
// client. With -a a file that was edited stays open, and one that was opened but left as it was is
// closed.
const char kRevert[] =
    "\n"
    "    revert -- Discard changes from an opened file\n"
    "\n"
    "    zq revert [ -a -c changelist# ] file ...\n"
    "\n"
    "\tPuts back the revision a file had before it was opened and closes\n"
    "\tit; a file opened for add is only closed.\n"
    "\n"
    "\tThe -a flag reverts only files that were not changed.  The -c flag\n"
    "\treverts only files of that changelist.\n";

// The counter holds the last changelist dealt with: at 10 the list starts with 11. Reading with -t
// alone leaves the counter as it is, so a program can send its mail first and then set the counter
// with -c, and repeats the work if it stops in between.
const char kReview[] =
    "\n"
    "    review -- List and track changelists (for the review daemon)\n"
    "\n"
    "    zq review [ -c changelist# ] [ -t counter ]\n"
    "\n"
    "\tLists the submitted changelists after the counter's value, with\n"
    "\ttheir users, for a program that mails reviewers.\n"
    "\n"
    "\tWith both -c and -t the counter is set to the changelist (review\n"
    "\tright).\n";

// Not the listing partner of review, in spite of the plural: review deals in changelists and this
// command in users. The Reviews field it reads is part of the user specification.
const char kReviews[] =
    "\n"
    "    reviews -- Show what users are subscribed to review files\n"
    "\n"
    "    zq reviews [ -c changelist# ] [ file ... ]\n"
    "\n"
    "\tLists the users whose Reviews field covers the named files, or the\n"
    "\tfiles of the changelist.\n";

// Points to the environment topic twice over, for the variables and for the form of the ZQCONFIG
// file, so that name must stay in the table. The quoted command runs across two source lines and
// is broken by a line feed and a tab in the output.
const char kSet[] =
    "\n"
    "    set -- Set variables for zq to use\n"
    "\n"
    "    zq set [ name=value ]\n"
    "\n"
    "\tSettings cannot be stored for good on this system: set them in the\n"
    "\tenvironment, or in a file named by ZQCONFIG (see 'zq help\n"
    "\tenvironment').\n";

// The -c line carries neither -i nor -s because no form is involved: the changelist goes as 'zq
// change' left it. At most one file argument is taken, so a wider choice needs a pattern or a
// numbered changelist.
const char kSubmit[] =
    "\n"
    "    submit -- Submit open files to the depot\n"
    "\n"
    "    zq submit [ -i -s ] [ file ]\n"
    "    zq submit -c changelist#\n"
    "\n"
    "\tSends the files opened in the default changelist to the depot as a\n"
    "\tnew numbered changelist, after its form was edited.  A file\n"
    "\targument submits only the matching files.\n"
    "\n"
    "\tThe -c flag submits a pending changelist as it is.  The -i flag\n"
    "\treads the form from the standard input.  The -s flag shows job\n"
    "\tstatus words in the form.\n";

// Naming file#none removes the file from the workspace, since that revision means that the file is
// absent. Opened files are not overwritten; the new revision waits for resolve. The -f flag drops
// two checks at once, what the client is recorded to have and whether a file is writable.
const char kSync[] =
    "\n"
    "    sync -- Synchronize the client with its view of the depot\n"
    "\n"
    "    zq sync [ -f -n ] [ file[revRange] ... ]\n"
    "\n"
    "\tBrings the workspace files up to the head revision, or to the\n"
    "\trevisions named: new files are written, changed ones replaced,\n"
    "\tremoved ones deleted.  Opened files are scheduled for resolve.\n"
    "\n"
    "\tThe -f flag writes files again even when the client has them, and\n"
    "\toverwrites writable files.  The -n flag only shows what would be\n"
    "\tdone.\n";

// Only points on to the plural, the name of the command itself. The row "triggers" must stay for
// this advice to lead anywhere.
const char kTrigger[] =
    "\n"
    "    trigger -- see 'zq help triggers'\n";

// The command runs before the submit and its failure stops it, so a slow or broken command holds
// up each submit that touches the path. The names between percent signs are to be typed as shown;
// they are written with single signs because SendText passes the text without format arguments.
const char kTriggers[] =
    "\n"
    "    triggers -- Modify list of pre-submit triggers\n"
    "\n"
    "    zq triggers\n"
    "    zq triggers -o\n"
    "    zq triggers -i\n"
    "\n"
    "\tEdits the triggers table: each line names a trigger, a depot path\n"
    "\tand a command that runs before a changelist touching the path is\n"
    "\tsubmitted; a command that fails refuses the submit.  The command\n"
    "\tmay use %changelist%, %client%, %user%, %clientip% and %serverport%.\n"
    "\tNeeds the super right.\n"
    "\n"
    "\tThe -o flag writes the table to the standard output; the -i flag\n"
    "\treads it from the standard input.\n";

// A line such as 'binary //depot/art/...' gives files added under that path the type binary. As
// the text of add says, the map is used only when no -t flag is given. Files already in the depot
// keep their type; edit or reopen with -t changes it.
const char kTypemap[] =
    "\n"
    "    typemap -- Modify the file name-to-type mapping table\n"
    "\n"
    "    zq typemap\n"
    "    zq typemap -o\n"
    "    zq typemap -i\n"
    "\n"
    "\tEdits the table that gives files added by their name a file type:\n"
    "\teach line names a type and a depot path.  Needs the super right.\n"
    "\n"
    "\tThe -o flag writes the table to the standard output; the -i flag\n"
    "\treads it from the standard input.\n";

// Needed only to give up a lock early, since a submit or a revert ends it as well. The flag and
// the optional files match the text of lock.
const char kUnlock[] =
    "\n"
    "    unlock -- Release a locked file but leave it open\n"
    "\n"
    "    zq unlock [ -c changelist# ] [ file ... ]\n"
    "\n"
    "\tReleases the lock of opened files; they stay open.\n"
    "\n"
    "\tThe -c flag unlocks the files opened in that changelist.\n";

// Two of the fields have effects elsewhere: the job view fills new changelist forms, as the
// jobview topic explains, and the reviewed files are what reviews searches. The password is not
// among the fields listed and has its own command, passwd. Deleting requires a name, while editing
// and -o fall back to the current user.
const char kUser[] =
    "\n"
    "    user -- Create or edit a user specification\n"
    "\n"
    "    zq user [ -f ] [ name ]\n"
    "    zq user -d [ -f ] name\n"
    "    zq user -o [ name ]\n"
    "    zq user -i [ -f ]\n"
    "\n"
    "\tCreates or edits a user: e-mail address, full name, job view and\n"
    "\tthe files the user reviews.  Without a name it edits the current\n"
    "\tuser.\n"
    "\n"
    "\tThe -d flag deletes the user.  The -f flag lets a super user edit\n"
    "\tor delete another user.  The -o flag writes the specification to\n"
    "\tthe standard output; the -i flag reads it from the standard input.\n";

// Takes several arguments, and each may match more than one user, whereas groups takes one user.
// The last access date is kept by the server and is not among the fields that the text of user
// lists.
const char kUsers[] =
    "\n"
    "    users -- Display list of known users\n"
    "\n"
    "    zq users [ user ... ]\n"
    "\n"
    "\tLists each user, or those matching the arguments, with e-mail\n"
    "\taddress, full name and last access date.\n";

// The difference between -u and -v matters for damaged archives: -u fills gaps and leaves stored
// digests alone, while -v replaces them with digests of the content as it is now, so that later
// runs have nothing older to compare with.
const char kVerify[] =
    "\n"
    "    verify -- Verify that the server archives are intact\n"
    "\n"
    "    zq verify [ -q -u -v ] file[revRange] ...\n"
    "\n"
    "\tComputes the digest of each revision's content and compares it\n"
    "\twith the stored one.  Needs the super right.\n"
    "\n"
    "\tThe -q flag reports only errors.  The -u flag stores digests where\n"
    "\tnone is stored.  The -v flag stores every digest anew.\n";

// The three paths name one file: with the sample line of the views topic and a client root of /ws
// they are //depot/main/a.c, //myclient/main/a.c and /ws/main/a.c. The client view gives the
// second, and the root turns it into the third.
const char kWhere[] =
    "\n"
    "    where -- Show how file names map through the client view\n"
    "\n"
    "    zq where [ file ... ]\n"
    "\n"
    "\tShows for each file its depot path, its path in client syntax and\n"
    "\tits local path.\n";

}  // namespace

// RhHelpText reads the rows from the top until it meets a null name, so the last row must stay
// last; without it the walk would run past the array. The first match wins, and a repeated name
// would hide the later row. The order is otherwise free: "zq" stands before "passwd" and "simple"
// before "set", so a binary search would not work on it. Several rows may share one array. The
// extern declaration in rhhelp.h gives this const table external linkage, and the count stated
// there changes with each row added.
const RhHelpTopic rhHelpTopics[] = {
    {"add", kAdd},
    {"admin", kAdmin},
    {"branch", kBranch},
    {"branches", kBranches},
    {"change", kChange},
    {"changes", kChanges},
    {"client", kClient},
    {"clients", kClients},
    {"commands", kCommands},
    {"counter", kCounter},
    {"counters", kCounters},
    {"credits", kCredits},
    {"delete", kDelete},
    {"depot", kDepot},
    {"depots", kDepots},
    {"describe", kDescribe},
    {"diff", kDiff},
    {"diff2", kDiff2},
    {"dirs", kDirs},
    {"edit", kEdit},
    {"env", kEnvironment},
    {"environment", kEnvironment},
    {"filelog", kFilelog},
    {"files", kFiles},
    {"filetypes", kFiletypes},
    {"fix", kFix},
    {"fixes", kFixes},
    {"flags", kFlags},
    {"flush", kFlush},
    {"fstat", kFstat},
    {"group", kGroup},
    {"groups", kGroups},
    {"have", kHave},
    {"help", kHelp},
    {"index", kCommands},
    {"info", kInfo},
    {"integ", kIntegrate},
    {"integed", kIntegrated},
    {"integrate", kIntegrate},
    {"integrated", kIntegrated},
    {"job", kJob},
    {"jobs", kJobs},
    {"jobspec", kJobspec},
    {"jobview", kJobview},
    {"label", kLabel},
    {"labels", kLabels},
    {"labelsync", kLabelsync},
    {"lock", kLock},
    {"logger", kLogger},
    {"maxresults", kMaxresults},
    {"obliterate", kObliterate},
    {"opened", kOpened},
    {"zq", kGeneral},
    {"passwd", kPasswd},
    {"ostrand", kGeneral},
    {"print", kPrint},
    {"protect", kProtect},
    {"registry", kEnvironment},
    {"rename", kRename},
    {"reopen", kReopen},
    {"resolve", kResolve},
    {"resolved", kResolved},
    {"revert", kRevert},
    {"review", kReview},
    {"reviews", kReviews},
    {"revisions", kRevisions},
    {"simple", kSimple},
    {"set", kSet},
    {"submit", kSubmit},
    {"sync", kSync},
    {"trigger", kTrigger},
    {"triggers", kTriggers},
    {"typemap", kTypemap},
    {"unlock", kUnlock},
    {"undoc", kUndoc},
    {"usage", kFlags},
    {"user", kUser},
    {"users", kUsers},
    {"verify", kVerify},
    {"views", kViews},
    {"where", kWhere},
    {nullptr, nullptr},
};

// Points to the same array as the rows "zq" and "ostrand", so asking for either name or for
// nothing gives the same text. A const pointer would be private to this file without the extern
// declaration in the header.
const char *const rhHelpGeneral = kGeneral;
