// LbrSeries: reads of several revisions of one archive that share the archive.

#include "lbr.h"
#include "rcsckout.h"
#include "rcsfile.h"

// Keeps one open archive and one checkout between reads, so that CheckoutNext can go on from the
// revision already held; asking for another file drops both.
LbrSeries::LbrSeries() : handle(nullptr), ckout(nullptr) {}

LbrSeries::~LbrSeries() {
  Drop();
}

void LbrSeries::Drop() {
  // The checkout goes first because it points into the handle's archive.
  delete ckout;
  ckout = nullptr;
  delete handle;
  handle = nullptr;
  file.Clear();
  failed.Clear();
}

RcsCkout *LbrSeries::Checkout(const StrPtr &f, const StrPtr &rev, Error *e) {
  if (e->Test()) return nullptr;
  if (!file.Length() || file != f) {
    Drop();
    file.Set(f);
    handle = new RcsHandle(file, RCS_READ, &failed);
    if (!failed.Test()) ckout = new RcsCkout(&handle->archive);
  }
  // A failed open is remembered, so asking again for that file gives the same error without
  // another open.
  if (failed.Test()) {
    *e = failed;
    return nullptr;
  }
  ckout->CheckoutNext(rev.Text(), e);
  return ckout;
}
