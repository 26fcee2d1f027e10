// Message records of the client library.

#include "clientmsg.h"

// Area 8 is the client library's.
const ErrorId ErrClient::Connect = {ErrorOf(E_FATAL, 0, EV_COMM, 8, 1),
                                    "Connect to server failed; check $ZQPORT."};
// Set by clientFatalError, which shows it to the user and then drops the connection.
const ErrorId ErrClient::Fatal = {ErrorOf(E_FATAL, 0, EV_FAULT, 8, 2),
                                  "Fatal client error; disconnecting."};
// The second argument of ErrorOf is the number of parameters the text takes, here one for %1. The
// last is the record's own number within the area and must stay unique.
const ErrorId ErrClient::Clobber = {ErrorOf(E_FAILED, 1, EV_NONE, 8, 3),
                                    "Can't clobber writable file %1"};
// OpenForWrite sets this over the system's error, so that the message names the workspace path.
const ErrorId ErrClient::MkDir = {ErrorOf(E_FAILED, 1, EV_NONE, 8, 4),
                                  "can't create directory for %1"};
const ErrorId ErrClient::Eof = {ErrorOf(E_FAILED, 0, EV_NONE, 8, 5), "EOF reading terminal."};
const ErrorId ErrClient::CantEdit = {ErrorOf(E_FAILED, 1, EV_NONE, 8, 6),
                                     "%1 - can't edit this type of file!"};
const ErrorId ErrClient::NoMerge = {ErrorOf(E_FAILED, 0, EV_NONE, 8, 7),
                                    "No merge program specified with $ZQMERGE or $MERGE."};
// Both Resolve loops print this for an answer they do not know, then prompt again.
const ErrorId ErrClient::UnknownFlag = {ErrorOf(E_FAILED, 0, EV_NONE, 8, 8),
                                        "Unknown flag.  Try ? for help."};
const ErrorId ErrClient::NotRun = {ErrorOf(E_FAILED, 2, EV_NONE, 8, 9),
                                   "Command %1 could not be run (exit status %2)."};
// Takes two parameters, in the order of %1 and %2.
const ErrorId ErrClient::Killed = {ErrorOf(E_FAILED, 2, EV_NONE, 8, 10),
                                   "Command %1 was ended by signal %2."};
