// Sync and its variants (user-sync, user-get, user-flush, user-refresh:
// the row's variant) and the confirmation dm-TookFile that records a file
// in the have table.
#pragma once

class Rh;
class Error;

struct DmrHave;

// The have rows the running command asked the client to confirm: a
// dm-TookFile records only a row it was sent, once.
void RhExpectHave(Rh *rh, const DmrHave &have, int isDelete);

enum RhSyncMode { RHS_SYNC, RHS_FLUSH, RHS_REFRESH };

void rhUserSync(Rh *rh, Error *e);
void rhDmTookFile(Rh *rh, Error *e);
