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

// Page makers of the engine.
// A placeholder for a view not built yet: a small page naming it, with the
// request's path and arguments.
void zqwPendingPage(zqwRequest &r, AllCommands code, const char *name);
// The 401 challenge.
void zqwAuthPage(zqwRequest &r, AllCommands code, const char *arg);
// "Command " + the dynamic argument arg + " currently not supported."
void zqwUnsupportedPage(zqwRequest &r, AllCommands code, const char *arg);
