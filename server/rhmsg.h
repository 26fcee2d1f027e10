// The messages of the serving side of zqd: the frame, the password
// challenge, admin, help and the refusals of the dispatch tables.
#pragma once

#include "error.h"

struct MsgServer {
  // Accept loop and connection.
  static const ErrorId Handshake;       // "Handshake failed."
  static const ErrorId Operation;       // "Operation: %1"
  static const ErrorId Date;            // "Date %1:"
  static const ErrorId UnknownCommand;  // "Unknown command.  Try 'zq help' for info."
  static const ErrorId AbortCommand;    // "Client side operation(s) failed.  Command aborted."

  // The dispatch tables' own refusals.
  static const ErrorId NotServed;      // a row whose command is not built yet
  static const ErrorId NestedCommand;  // a command arriving inside another
  static const ErrorId NoCallback;     // a callback no running command asked for
  static const ErrorId ExitRefused;    // "exit" to a single-process server

  // Password challenge and password change.
  static const ErrorId OldClient;        // "You need a 98.2 or newer client ..."
  static const ErrorId BadPassword;      // "Ostrand password (ZQPASSWD) invalid or unset."
  static const ErrorId PasswdOldClient;  // "Only 99.1 or later clients support 'zq passwd'."
  static const ErrorId NoSuchUser;       // "User %1 doesn't exist."
  static const ErrorId PasswordInvalid;  // "Password invalid."
  static const ErrorId NoMatch;          // "Passwords don't match."
  static const ErrorId PasswdOutOfStep;  // a dm-Passwd that continues no dialogue

  // admin, help, rename.
  static const ErrorId Usage;   // "Usage: %1"
  static const ErrorId NoHelp;  // "No help for %1."
  static const ErrorId Rename;  // "See 'zq help rename' ..."
};
