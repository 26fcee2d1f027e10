// The messages of the serving side of zqd: the frame, the password challenge, admin, help and the
// refusals of the dispatch tables.

#include "rhmsg.h"

// The server's messages carry subsystem 7; the wire codes of the ones
// clients know are fixed (0x30010700 and the like).
static const int kSub = 7;

const ErrorId MsgServer::Handshake = {ErrorOf(E_FAILED, 0, 38, kSub, 0), "Handshake failed."};
// The second ErrorOf argument matches the number of placeholders in the text: 1 here for %1, 0 for
// Handshake. Keep the two in step when a text changes.
const ErrorId MsgServer::Operation = {ErrorOf(E_FAILED, 1, 33, kSub, 0), "Operation: %1"};
const ErrorId MsgServer::Date = {ErrorOf(E_FAILED, 1, 33, kSub, 0), "Date %1:"};
const ErrorId MsgServer::UnknownCommand = {ErrorOf(E_FAILED, 0, 1, kSub, 0),
                                           "Unknown command.  Try 'zq help' for info."};
const ErrorId MsgServer::AbortCommand = {ErrorOf(E_FAILED, 0, 34, kSub, 0),
                                         "Client side operation(s) failed.  Command aborted."};

// NotServed, NestedCommand, NoCallback, NoHelp and Usage agree in all ErrorOf arguments but the
// last, which is 1, 2, 3, 6 and 0. A new message needs a last number of its own; 8 is already used
// by kBadRow in rhoutput.cc.
const ErrorId MsgServer::NotServed = {ErrorOf(E_FAILED, 1, 1, kSub, 1),
                                      "Function '%1' is not served by this server yet."};
const ErrorId MsgServer::NestedCommand = {
    ErrorOf(E_FAILED, 1, 1, kSub, 2),
    "Command '%1' refused: too many commands wait for the one running on this connection."};
const ErrorId MsgServer::NoCallback = {
    ErrorOf(E_FAILED, 1, 1, kSub, 3),
    "Function '%1' refused: no command running on this connection asked for it."};
const ErrorId MsgServer::ExitRefused = {ErrorOf(E_FAILED, 0, 1, kSub, 4),
                                        "A single-process server does not exit for a client."};

// CheckPassword sets this below level 5, but only for a user who has a password; one without is
// let through before the level is looked at.
const ErrorId MsgServer::OldClient = {
    ErrorOf(E_FAILED, 0, 37, kSub, 0),
    "You need a 98.2 or newer client to access as a password-protected user."};
// Set when the challenge round trip ends without proof, so a missing, empty or wrong answer gives
// the same message.
const ErrorId MsgServer::BadPassword = {ErrorOf(E_FAILED, 0, 36, kSub, 0),
                                        "Ostrand password (ZQPASSWD) invalid or unset."};
const ErrorId MsgServer::PasswdOldClient = {ErrorOf(E_FAILED, 0, 37, kSub, 0),
                                            "Only 99.1 or later clients support 'zq passwd'."};
const ErrorId MsgServer::NoSuchUser = {ErrorOf(E_FAILED, 1, 2, kSub, 0), "User %1 doesn't exist."};
// Shares its code with NoMatch, so a caller can tell the two apart only by their text.
const ErrorId MsgServer::PasswordInvalid = {ErrorOf(E_FAILED, 0, 4, kSub, 0), "Password invalid."};
const ErrorId MsgServer::NoMatch = {ErrorOf(E_FAILED, 0, 4, kSub, 0), "Passwords don't match."};
// Set before PutUser is reached, both for an answer that does not fit the last prompt and for a
// call with no steps left, which is why the text can promise that nothing was changed.
const ErrorId MsgServer::PasswdOutOfStep = {
    ErrorOf(E_FAILED, 0, 4, kSub, 5),
    "Password change out of step; nothing was changed.  Run 'zq passwd' again."};

const ErrorId MsgServer::Usage = {ErrorOf(E_FAILED, 1, 1, kSub, 0), "Usage: %1"};
const ErrorId MsgServer::NoHelp = {ErrorOf(E_FAILED, 1, 1, kSub, 6), "No help for %1."};
const ErrorId MsgServer::Rename = {ErrorOf(E_WARN, 0, 1, kSub, 7),
                                   "See 'zq help rename' for instructions on renaming files."};
