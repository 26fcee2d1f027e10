// Sync and its variants (user-sync, user-get, user-flush, user-refresh)
// and the confirmation dm-TookFile that records a file in the have table.
#pragma once

class Rh;
class Error;

void rhUserSync(Rh *rh, Error *e);
void rhDmTookFile(Rh *rh, Error *e);
