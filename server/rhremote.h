// The remote depot service: another server reads this server's revision
// rows and archive files as the user "remote".
#pragma once

#include "error.h"

class Rh;

void rhRmtDbPipe(Rh *rh, Error *e);
void rhRmtFileFetch(Rh *rh, Error *e);
