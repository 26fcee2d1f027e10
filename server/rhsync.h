// Sync and its variants (user-sync, user-get, user-flush, user-refresh)
// and the confirmation dm-TookFile that records a file in the have table.
#pragma once

class Rh;
class Error;

struct DmrHave;

// The have rows the running command asked the client to confirm: a
// dm-TookFile records only a row it was sent, once.
void RhExpectHave(Rh *rh, const DmrHave &have, int isDelete);
void RhForgetHaves(Rh *rh);
// Frees the connection's have rows (its end).
void RhDropHaves(Rh *rh);

void rhUserSync(Rh *rh, Error *e);
void rhDmTookFile(Rh *rh, Error *e);
