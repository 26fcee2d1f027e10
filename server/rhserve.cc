#include "rhserve.h"

#include "rhmaint.h"

int RhServe(RhSettings &, Error *e) {
  e->Set(ErrServer::NotAvailable) << "serving";
  e->Report();
  return 255;
}
