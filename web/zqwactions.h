// The action table: which page each action code shows. zqwThread looks the
// request's code up and runs the row's page maker, which builds the view,
// renders it and destroys it. One row per code: a view that arrives
// replaces the placeholder in its rows and nothing else. zqweb's main hands
// the table to each zqwThread, so the table may live in any library at or
// above the views it names.
#pragma once

#include "zqwallcommands.h"
#include "zqwrequest.h"

// Makes, renders and destroys the page of code for the request; arg is the
// row's argument (a server command for command views, else a name).
typedef void (*zqwPageMaker)(zqwRequest &r, AllCommands code, const char *arg);

struct zqwAction {
  zqwPageMaker page;
  const char *arg;
};

// Indexed by code, 0 to AC_LAST.
extern const zqwAction zqwActionTable[kActionCount];

// Everything zqwThread shows: the table, and the pages it shows on its own
// before or after a page of the table.
struct zqwPages {
  const zqwAction *actions;
  // A page of one error message.
  void (*error)(zqwRequest &r, const StrPtr &message);
  // The 401 challenge.
  void (*challenge)(zqwRequest &r);
  // Runs the password probe on the open connection; non-zero when the
  // server refused the request's password.
  int (*passwordRefused)(zqwRequest &r);
  // One red error line after a page that is out already.
  void (*errorLine)(zqwRequest &r, const StrPtr &message);
};

// zqweb's pages.
extern const zqwPages zqwPageSet;

// Page makers of the engine.
// A placeholder for a view not built yet: a small page naming it, with the
// request's path and arguments.
void zqwPendingPage(zqwRequest &r, AllCommands code, const char *name);
// The 401 challenge.
void zqwAuthPage(zqwRequest &r, AllCommands code, const char *arg);
// A depot file inside a page, as plain text, and bare with its content
// type.
void zqwPrintPage(zqwRequest &r, AllCommands code, const char *arg);
void zqwTextContentPage(zqwRequest &r, AllCommands code, const char *arg);
void zqwMimeContentPage(zqwRequest &r, AllCommands code, const char *arg);
// The page of one file and its reports.
void zqwFilePage(zqwRequest &r, AllCommands code, const char *arg);
// A bare URL (codes 0 and 98): a plain file's bytes; a URL that names
// something else (a directory, a wildcard, a revision) waits for the
// relocation that turns it into a page.
void zqwBarePage(zqwRequest &r, AllCommands code, const char *arg);
// The directory page and its reports.
void zqwPathBrowserPage(zqwRequest &r, AllCommands code, const char *arg);
// The built-in icon and help page named by the URL's node.
void zqwIconPage(zqwRequest &r, AllCommands code, const char *arg);
void zqwHelpPage(zqwRequest &r, AllCommands code, const char *arg);
// "Command " + the dynamic argument arg + " currently not supported."
void zqwUnsupportedPage(zqwRequest &r, AllCommands code, const char *arg);
