// The password challenge and the password command.
#pragma once

#include "rh.h"

void rhUserPasswd(Rh *rh, Error *e);
void rhDmPasswd(Rh *rh, Error *e);
void rhCrypto(Rh *rh, Error *e);
