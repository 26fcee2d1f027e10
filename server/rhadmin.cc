#include "rhadmin.h"

#include "rhframe.h"

void rhUserAdmin(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}
