// The protect command's form and its update callback (DmProtectForm).

#include "dbfmt.h"
#include "dbrecordarray.h"
#include "dmclient.h"
#include "dmforms.h"
#include "dmhandle.h"
#include "dmprotect.h"
#include "maplist.h"

// Connects the protections to a command's handle and moves the form between db.protect and text.
// Get and GetDefault fill a row array and format it through ProtectSpecData; Update parses text
// into such an array and gives it to the handle to store. The access functions here pass the
// handle's tables on to the table set version of DmGetAccess.
void DmGetAccess(DmHandle *h, const StrPtr &peer, const StrPtr &user, int right, MapList *access,
                 MapList *list, int *maxResults, Error *e) {
  DmGetAccess(h->Tables(), peer, user, right, access, list, maxResults, e);
}

void DmCheckRight(DmHandle *h, DmClient *client, int right, Error *e) {
  // The maps are filled only to be dropped; the answer is whether DmGetAccess sets an error.
  MapList access, list;
  int maxResults;
  DmGetAccess(h, client->PeerAddress(), client->UserName(), right, &access, &list, &maxResults, e);
}

namespace {

StrBuf *FormatRows(Spec *spec, DbRecordArray *rows) {
  ProtectSpecData data(rows);
  StrBuf *out = new StrBuf;
  spec->Format(&data, out);
  return out;
}

}  // namespace

StrBuf *DmProtectForm::Get(Error *e) {
  DbRecordArray rows(DmSchema(DBT_PROTECT));
  handle->GetProtections(&rows, e);
  if (e->Test() || !rows.Count()) return nullptr;
  return FormatRows(spec, &rows);
}

StrBuf *DmProtectForm::GetDefault(const StrPtr &user, Error *e) {
  if (e->Test()) return nullptr;
  DbRecordArray rows(DmSchema(DBT_PROTECT));
  DmrProtect all;
  all.PRperm = RT_LIST | RT_READ | RT_BRANCH | RT_OPEN | RT_WRITE;
  all.PRuser.Set("*");
  all.PRhost.Set("*");
  all.PRdfile.Set("//...");
  rows.Append(&all);
  DmrProtect super;
  super.PRseq = 1;
  // The value 127 has all seven low bits set, so this line meets a test for any single right among
  // them.
  super.PRperm = DM_RIGHT_ANY;
  super.PRuser.Set(user);
  super.PRhost.Set("*");
  super.PRdfile.Set("//...");
  rows.Append(&super);
  return FormatRows(spec, &rows);
}

void DmProtectForm::Update(const StrPtr &text, StrBuf *out, Error *e) {
  if (e->Test()) return;
  DbRecordArray rows(DmSchema(DBT_PROTECT));
  ProtectSpecData data(&rows);
  // Parse is given a private copy, so the caller's text stays as it was.
  StrBuf copy(text);
  spec->Parse(copy.Text(), &data, e, 1);
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "protections";
    return;
  }
  int changed = handle->PutProtections(rows, e);
  if (e->Test()) return;
  out->Set("Protections ");
  out->Append(changed ? "saved." : "not changed.");
}
