// Differences between revisions, and between workspace files and the
// depot.

#include "diff.h"
#include "filesys.h"
#include "lbr.h"
#include "rh.h"
#include "rhreport.h"
#include "zqtag.h"

void RhDiffLbrFiles(Rh *rh, Lbr *a, Lbr *b, const char *flags, Error *e) {
  if (e->Test()) return;
  FileSys *fa = FileSys::CreateGlobalTemp(FST_BINARY);
  FileSys *fb = FileSys::CreateGlobalTemp(FST_BINARY);
  FileSys *out = FileSys::CreateGlobalTemp(FST_BINARY);
  a->CopyToFile(fa, e);
  if (!e->Test()) b->CopyToFile(fb, e);
  if (!e->Test()) {
    Diff d;
    const char *f = flags ? flags : "";
    d.SetInput(fa->Name()->Text(), fb->Name()->Text(), f, e);
    if (!e->Test()) d.SetOutput(out->Name()->Text(), e);
    if (!e->Test()) {
      d.DiffWithFlags(f);
      d.CloseOutput(e);
    }
  }
  StrBuf text;
  if (!e->Test()) out->Open(FOM_READ, e);
  if (!e->Test()) {
    out->ReadWhole(&text, e);
    Error ce;
    out->Close(&ce);
  }
  if (!e->Test() && text.Length()) rh->OutputText(text);
  for (FileSys *t : {fa, fb, out}) {
    t->Unlink();
    delete t;
  }
}
