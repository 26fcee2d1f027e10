// admin: a super user stops the server or works on its table files and
// journal.
#pragma once

#include "rh.h"

void rhUserAdmin(Rh *rh, Error *e);
