// Action codes: every page of zqweb is chosen by a number carried in the
// URL's dynamic argument `ac`. The facts about each code (which a
// browse-only viewer may use, which belong to the directory and to the
// single-file page) live in one table in zqwallcommands.cc; which view
// each code builds lives in the table of zqwactions.cc.
#pragma once

enum AllCommands : int {
  AC_NONE = 0,           // no code: the bare URL decides (redirects, file content)
  AC_PRINT = 18,         // a file inside a page
  AC_ICON = 20,          // a built-in icon
  AC_HELP = 21,          // a help page
  AC_FILELOG = 22,       // the file page
  AC_DIRECTORY = 30,     // the directory page
  AC_SETTINGS = 79,      // the settings page; needs no server connection
  AC_DIRBROWSER = 83,    // the directory page of the current directory
  AC_BAREFILE = 98,      // a file's content at the bare URL
  AC_AUTHENTICATE = 99,  // the 401 challenge
  AC_UNSUPPORTED = 100,  // "Command ... currently not supported."
  AC_WORKSPACEFILE = 104,
  AC_LAST = 106,
};

// How many codes there are (0 to AC_LAST).
const int kActionCount = AC_LAST + 1;

class zqwAllCommands {
 public:
  // The code of a decimal text: 0 when missing, not a number, or outside 0
  // to AC_LAST.
  static AllCommands FromText(const char *text);

  // Each 0 or 1; codes outside 0 to AC_LAST give 0.
  static int CanBrowse(AllCommands code);
  static int IsPathBrowser(AllCommands code);
  static int IsFileBrowser(AllCommands code);
};
