#include "rhspec.h"

#include "rhframe.h"

void rhUserClient(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}
void rhDmUpdateClientSpec(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}
void rhUserChange(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}
void rhDmUpdateChangeSpec(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}
