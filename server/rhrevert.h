// Changing or dropping the opens of a client workspace: user-revert with
// its confirmations server-ReleaseFile and dm-ReleaseFile, user-reopen,
// user-lock and user-unlock.
//
// A revert that restores a file drops the open only when the client
// confirms; the confirmations act only on the files this command sent,
// once each, with the server's own rows (the client's copies of depotRec
// and workRec are never trusted).
#pragma once

class Rh;
class Error;

void rhUserRevert(Rh *rh, Error *e);
void rhServerReleaseFile(Rh *rh, Error *e);
void rhDmReleaseFile(Rh *rh, Error *e);
void rhUserReopen(Rh *rh, Error *e);
void rhUserLock(Rh *rh, Error *e);
void rhUserUnlock(Rh *rh, Error *e);
