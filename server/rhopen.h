// Opening files for add, edit and delete: user-add, user-edit,
// user-delete, user-open (edit) and their confirmation dm-OpenFile. The
// row's variant is the open action (DMA_ADD, DMA_EDIT, DMA_DELETE).
#pragma once

class Rh;
class Error;

void rhUserOpen(Rh *rh, Error *e);
void rhDmOpenFile(Rh *rh, Error *e);
