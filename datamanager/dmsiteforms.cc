// The site-wide forms edited by administrators: the depot, triggers and type map forms.

#include "dmsiteforms.h"

#include <cstring>

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmforms.h"
#include "dmhandle.h"

// Moves three administrator forms between their text and the table rows behind them. For reading,
// a form object loads rows through the handle into a SpecData object, and Spec::Format asks that
// object's Get for the words of a field. For writing, Spec::Parse hands words to Set, which checks
// them and fills rows in memory; the handle stores them once the whole text has passed. One Error
// is passed along the way, and the form methods return at once when it is already set. Deleting a
// depot first looks for revisions and locks under it.
#define SF_ERR(sev, argc, code) ErrorOf(sev, argc, 1, 6, code)

const ErrorId ErrDmSite::DepotMissing = {SF_ERR(E_FATAL, 1, 20),
                                         "Depot %1 missing from depot table!"};
const ErrorId ErrDmSite::NotEmpty = {SF_ERR(E_FAILED, 1, 21),
                                     "Depot %1 isn't empty; clear it with 'zq obliterate' first."};
// The first argument says what is wrong and the second shows the value: "depot map" and "/x/..."
// give "Invalid depot map '/x/...'.".
const ErrorId ErrDmSite::Invalid = {SF_ERR(E_FAILED, 2, 22), "Invalid %1 '%2'."};

// The fields stand in the order of the DP_ constants, which DepotSpecData compares with
// field->code. A field added or moved here needs the same change there.
const char *const DmDepotForm::kDefinition =
    "Depot;rq;ro;len:32;;Owner;len:32;;Date;type:date;ro;len:20;;Description;type:text;len:128;;"
    "Type;rq;len:10;;Address;len:64;;Map;rq;len:64;;";
const char *const DmDepotForm::kComment =
    "# A Ostrand Depot Specification.\n"
    "#\n"
    "#  Depot:       The name of the depot.\n"
    "#  Owner:       The user who created this depot.\n"
    "#  Date:        The date this specification was last modified.\n"
    "#  Description: A short description of the depot (optional).\n"
    "#  Type:        Whether the depot is local or remote.\n"
    "#  Address:     Connection address (remote depots only).\n"
    "#  Map:         Path translation information (must have ... in it).\n"
    "#\n"
    "# Use 'zq help depot' to see more about depot forms.\n";

// The three words of a line are words[0] to words[2] in TriggerSpecData: name, path with its map
// flag, command.
const char *const DmTriggerForm::kDefinition = "Triggers;type:wlist;words:3;len:64;opt:default;";
const char *const DmTriggerForm::kComment =
    "# Ostrand Pre-Submit Trigger Specifications.\n"
    "#\n"
    "#  Triggers:\ta list of triggers; one per line.  Each line has three\n"
    "#\t\telements:\n"
    "#\n"
    "#  \t\tName:   The name of the trigger.\n"
    "#\n"
    "#  \t\tPath:   Files which cause the trigger to be run.\n"
    "#\n"
    "#  \t\tCommand: The command to run to validate the changelist.\n"
    "#\t\t\t If the command contains spaces, the whole command\n"
    "#\t\t\t must be quoted.  See 'zq help trigger' for a list\n"
    "#\t\t\t of variables that can be expanded in the command\n"
    "#\t\t\t string.\n"
    "#\n"
    "#  For example,\n"
    "#\n"
    "#\tTriggers:\n"
    "#\t\texample //... \"runcommand %changelist%\"\n"
    "#\n"
    "# See 'zq help triggers' for more information about triggers.\n";

const char *const DmTypeMapForm::kDefinition = "TypeMap;type:wlist;words:2;len:64;opt:default;";
const char *const DmTypeMapForm::kComment =
    "# Ostrand File Type Mapping Specifications.\n"
    "#\n"
    "#  TypeMap:\ta list of filetype mappings; one per line.\n"
    "#\t\tEach line has two elements:\n"
    "#\n"
    "#  \t\tFiletype: The filetype to use on 'zq add'.\n"
    "#\n"
    "#  \t\tPath:     File pattern which will use this filetype.\n"
    "#\n"
    "# See 'zq help typemap' for more information.\n";

static const int kNameFlags = IDF_NAME | IDF_BLANK_TO_UNDERSCORE;

// Depot

enum { DP_DEPOT, DP_OWNER, DP_DATE, DP_DESC, DP_TYPE, DP_ADDRESS, DP_MAP };

int DepotSpecData::Get(SpecElem *field, int n, const char **words, const char **) {
  // Every depot field holds a single value, so there is nothing beyond index 0.
  if (n) return 0;
  const char *v = nullptr;
  switch (field->code) {
    case DP_DEPOT:
      v = depot.DPname.Text();
      break;
    case DP_OWNER:
      v = domain.DOowner.Text();
      break;
    case DP_DATE:
      v = domain.DOupdate ? FmtDate(domain.DOupdate) : "";
      break;
    case DP_DESC:
      v = domain.DOdesc.Text();
      break;
    case DP_TYPE:
      v = depot.DPtype ? "remote" : "local";
      break;
    case DP_ADDRESS:
      v = depot.DPaddr.Text();
      break;
    case DP_MAP:
      v = depot.DPmap.Text();
      break;
  }
  // An empty value counts as no value: a depot without an address answers 0 words for Address.
  if (!v || !*v) return 0;
  words[0] = v;
  return 1;
}

void DepotSpecData::Set(SpecElem *field, int, const char **words, Error *e) {
  if (e->Test()) return;
  StrRef w(words[0]);
  switch (field->code) {
    case DP_DEPOT:
      depot.DPname.Set(w);
      CheckIdentifier(depot.DPname, kNameFlags, e);
      break;
    case DP_OWNER:
      domain.DOowner.Set(w);
      CheckIdentifier(domain.DOowner, kNameFlags, e);
      break;
    // The date in the text is ignored; Update has already put the current time in the row before
    // the parse.
    case DP_DATE:
      break;
    case DP_DESC:
      domain.DOdesc.Set(w);
      break;
    case DP_TYPE:
      if (w == "local")
        depot.DPtype = 0;
      else if (w == "remote")
        depot.DPtype = 1;
      else
        e->Set(ErrDmSite::Invalid) << "depot type" << w;
      break;
    case DP_ADDRESS:
      depot.DPaddr.Set(w);
      break;
    case DP_MAP:
      depot.DPmap.Set(w);
      break;
  }
}

// A relative path of sound components ending in "/...".
static int SoundLocalMap(const StrPtr &map) {
  const char *s = map.Text();
  int n = map.Length();
  // The shortest map accepted is five characters, such as "x/...": at least one character must
  // stand before the "/...".
  if (n < 5 || s[0] == '/' || strcmp(s + n - 4, "/...")) return 0;
  int start = 0;
  // The bound takes in the slash of the final "/...", so the last component is checked too. In
  // "a//..." (n is 6) the slash at 1 closes "a", then the one at 2 closes a component of length 0,
  // and the map is refused.
  for (int i = 0; i <= n - 4; i++) {
    if (i < n - 4 && s[i] != '/') continue;
    int len = i - start;
    if (len == 0) return 0;
    if (len == 1 && s[start] == '.') return 0;
    if (len == 2 && s[start] == '.' && s[start + 1] == '.') return 0;
    start = i + 1;
  }
  // Wildcards other than the final "..." would name several places.
  for (int i = 0; i < n - 4; i++)
    if (s[i] == '*' || s[i] == '%' || !strncmp(s + i, "...", 3)) return 0;
  return 1;
}

void DmDepotForm::CheckDepot(const DmrDepot &d, Error *e) {
  if (e->Test()) return;
  // The name becomes one component of the "//NAME/" prefix in Delete and of the default map in
  // Get, so it may not hold a slash or be a relative step.
  if (d.DPname == "." || d.DPname == ".." || memchr(d.DPname.Text(), '/', d.DPname.Length())) {
    e->Set(ErrDmSite::Invalid) << "depot name" << d.DPname;
    return;
  }
  // Only a local depot (type 0) has its map checked; a remote one keeps the map as given.
  if (d.DPtype == 0 && !SoundLocalMap(d.DPmap))
    e->Set(ErrDmSite::Invalid) << "depot map" << d.DPmap;
}

StrBuf *DmDepotForm::Get(const StrPtr &name, const StrPtr &user, int, Error *e) {
  if (e->Test()) return nullptr;
  DepotSpecData data;
  int exists = handle->GetDomain(DMD_DEPOT, name, &data.domain, DMX_QUIET, e);
  if (e->Test()) return nullptr;
  if (!exists) {
    // The name comes from the domain row and not from the argument, so the lookup has to leave
    // DOname filled in even when it finds no depot.
    data.depot.DPname.Set(data.domain.DOname);
    CheckIdentifier(data.depot.DPname, kNameFlags, e);
    data.domain.DOowner.Set(user);
    CheckIdentifier(data.domain.DOowner, kNameFlags, e);
    DmrDepot probe;
    probe.DPname.Set(data.depot.DPname);
    // data.depot has no map yet and would fail the check as a local depot. The probe carries the
    // smallest map that passes, so only the name is judged.
    probe.DPmap.Set("x/...");
    CheckDepot(probe, e);
    if (e->Test()) return nullptr;
    // These defaults exist only in the form text; nothing is stored until the form comes back
    // through Update.
    data.domain.DOupdate = data.domain.DOaccess = handle->Now();
    data.domain.DOdesc.Set("Created by ");
    data.domain.DOdesc << user << ".\n";
    data.depot.DPtype = 0;
    data.depot.DPaddr.Set("subdir");
    // A new depot "tools" gets the map "tools/...".
    data.depot.DPmap.Set(data.depot.DPname);
    data.depot.DPmap.Append("/...");
  } else if (!handle->GetDepot(data.domain.DOname, &data.depot, DMX_QUIET, e)) {
    // A depot needs both its rows, so a domain row without a depot row is fatal. An error from the
    // lookup itself is kept instead.
    if (!e->Test()) e->Set(ErrDmSite::DepotMissing) << data.domain.DOname;
    return nullptr;
  }
  StrBuf *out = new StrBuf;
  spec->Format(&data, out);
  return out;
}

void DmDepotForm::Update(const StrPtr &text, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DepotSpecData data;
  data.domain.DOtype = DMD_DEPOT;
  data.domain.DOupdate = data.domain.DOaccess = handle->Now();
  StrBuf copy(text);
  spec->Parse(copy.Text(), &data, e, 1);
  // CheckDepot returns at once if the parse failed, so the one test below covers both steps.
  CheckDepot(data.depot, e);
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "depot";
    return;
  }
  DmrDomain stored;
  handle->GetDomain(DMD_DEPOT, data.depot.DPname, &stored, DMX_QUIET, e);
  if (e->Test()) return;
  // The form names the depot once; copying the name gives both rows the same key.
  data.domain.DOname.Set(data.depot.DPname);
  // The message depends on wrote alone. An edit of Map touches just the depot row, so its result
  // is passed on to PutDomain.
  int changed = handle->PutDepot(data.depot, e);
  int wrote = handle->PutDomain(data.domain, changed, e);
  if (e->Test()) return;
  msg->Set("Depot ");
  *msg << data.depot.DPname << (wrote ? " saved." : " not changed.");
}

// The first row of the table at or after the path starts with it.
static int AnyUnder(DbTable *t, void *row, StrBuf &key, const StrPtr &prefix, Error *e) {
  // key is a column of row itself: it sets where the scan starts and then receives the path found.
  // Paths are in order, so if the first row from there is not under the prefix, no later one is.
  key.Set(prefix);
  t->Position(row);
  if (!t->Scan(row, e)) return 0;
  return key.Length() >= prefix.Length() && !strncmp(key.Text(), prefix.Text(), prefix.Length());
}

void DmDepotForm::Delete(const StrPtr &name, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  // The locks span the check and the deletion, so no revision can be added under the depot in
  // between. The tables that lose a row are taken with 2, those merely scanned with 1.
  DmLocks locks(handle);
  locks.GetDb(DBT_DEPOT, 2, e);
  locks.GetDb(DBT_DOMAIN, 2, e);
  DbTable *lk = locks.GetDb(DBT_LOCKS, 1, e);
  DbTable *rev = locks.GetDb(DBT_REV, 1, e);
  if (e->Test()) return;
  DmrDomain d;
  if (!handle->GetDomain(DMD_DEPOT, name, &d, DMX_MUST_EXIST, e)) return;
  StrBuf prefix("//");
  // The closing slash keeps similar names apart: "//tools/" does not match "//tools2/a.c".
  prefix << d.DOname << "/";
  DmrRev r;
  DmrLocks l;
  int used = AnyUnder(rev, &r, r.REdfile, prefix, e) || AnyUnder(lk, &l, l.LOdfile, prefix, e);
  // AnyUnder also answers 0 when a scan fails, so without this test a failure would look like an
  // empty depot.
  if (e->Test()) return;
  if (used) {
    e->Set(ErrDmSite::NotEmpty) << d.DOname;
    return;
  }
  DmrDepot dp;
  dp.DPname.Set(d.DOname);
  handle->DeleteDepot(dp, e);
  handle->DeleteDomain(d, e);
  if (e->Test()) return;
  msg->Set("Depot ");
  *msg << d.DOname << " deleted.";
}

// Triggers

int TriggerSpecData::Get(SpecElem *, int n, const char **words, const char **) {
  const DmrTrigger *t = (const DmrTrigger *)rows->Get(n);
  // Running past the last row ends the list.
  if (!t) return 0;
  // words[1] points into work, which the next call overwrites, so a line must be used before the
  // next is asked for. An unmapped //a/... reads "-//a/...".
  work.Set(FmtMapFlag(t->TRmapflag));
  work.Append(t->TRdfile);
  words[0] = t->TRtrigger.Text();
  words[1] = work.Text();
  words[2] = t->TRaction.Text();
  return 1;
}

void TriggerSpecData::Set(SpecElem *, int, const char **words, Error *e) {
  if (e->Test()) return;
  DmrTrigger t;
  t.TRtrigger.Set(words[0]);
  StrRef pattern(words[1] ? words[1] : "");
  // The flag is taken off before the path is stored, because Get puts it back in front.
  t.TRmapflag = ParseMapFlag(pattern);
  t.TRdfile.Set(pattern);
  CheckIdentifier(t.TRdfile, IDF_WILDS_OK | IDF_PATH, e);
  t.TRaction.Set(words[2] ? words[2] : "");
  if (!e->Test()) rows->Append(&t);
}

StrBuf *DmTriggerForm::Get(Error *e) {
  if (e->Test()) return nullptr;
  DbRecordArray rows(DmSchema(DBT_TRIGGER));
  handle->GetTriggers(&rows, e);
  // Null has two meanings here, told apart by e. GetDefault supplies the form when no trigger is
  // stored.
  if (e->Test() || !rows.Count()) return nullptr;
  TriggerSpecData data(&rows);
  StrBuf *out = new StrBuf;
  spec->Format(&data, out);
  return out;
}

StrBuf *DmTriggerForm::GetDefault(const StrPtr &, Error *e) {
  if (e->Test()) return nullptr;
  DbRecordArray rows(DmSchema(DBT_TRIGGER));
  // With no rows, TriggerSpecData::Get answers 0 for the first line, which leaves the list empty.
  TriggerSpecData data(&rows);
  StrBuf *out = new StrBuf;
  spec->Format(&data, out);
  return out;
}

void DmTriggerForm::Update(const StrPtr &text, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DbRecordArray rows(DmSchema(DBT_TRIGGER));
  TriggerSpecData data(&rows);
  StrBuf copy(text);
  spec->Parse(copy.Text(), &data, e, 1);
  // The rows are still only in memory, so a mistake in the third line also keeps the first two out
  // of the table.
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "trigger";
    return;
  }
  int changed = handle->PutTriggers(rows, e);
  if (e->Test()) return;
  msg->Set("Triggers ");
  msg->Append(changed ? "saved." : "not changed.");
}

// Type map

static const char *const kTypeMap = "typemap";

int TypeMapSpecData::Get(SpecElem *, int n, const char **words, const char **) {
  const DmrView *v = (const DmrView *)rows->Get(n);
  if (!v) return 0;
  work.Set(FmtMapFlag(v->VImapflag));
  work.Append(v->VIdfile);
  // Type map lines are kept as view rows: VIvfile holds the file type and VIdfile the pattern.
  words[0] = v->VIvfile.Text();
  words[1] = work.Text();
  return 1;
}

void TypeMapSpecData::Set(SpecElem *, int, const char **words, Error *e) {
  if (e->Test()) return;
  StrRef type(words[0]);
  // Called for its error alone; the row stores the type as text, not the parsed result.
  ParseFileType(type, e);
  if (e->Test()) return;
  DmrView v;
  StrRef pattern(words[1] ? words[1] : "");
  v.VImapflag = ParseMapFlag(pattern);
  v.VIdfile.Set(pattern);
  CheckIdentifier(v.VIdfile, IDF_WILDS_OK | IDF_PATH, e);
  v.VIvfile.Set(type);
  CheckIdentifier(v.VIvfile, IDF_WILDS_OK | IDF_PATH, e);
  if (!e->Test()) rows->Append(&v);
}

StrBuf *DmTypeMapForm::Get(Error *e) {
  if (e->Test()) return nullptr;
  DbRecordArray rows(DmSchema(DBT_VIEW));
  handle->GetViewRows(StrRef(kTypeMap), nullptr, &rows, e);
  // Unlike the triggers form, an empty list still gives a form, so null means an error.
  if (e->Test()) return nullptr;
  TypeMapSpecData data(&rows);
  StrBuf *out = new StrBuf;
  spec->Format(&data, out);
  return out;
}

void DmTypeMapForm::Update(const StrPtr &text, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DmrDomain d;
  // The domain row is built afresh under a fixed name, which also keys the view rows in PutView.
  d.DOname.Set(kTypeMap);
  d.DOtype = DMD_TYPEMAP;
  d.DOupdate = d.DOaccess = handle->Now();
  DbRecordArray rows(DmSchema(DBT_VIEW));
  TypeMapSpecData data(&rows);
  StrBuf copy(text);
  spec->Parse(copy.Text(), &data, e, 1);
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "typemap";
    return;
  }
  int changed = handle->PutView(d.DOname, rows, e);
  int wrote = handle->PutDomain(d, changed, e);
  if (e->Test()) return;
  msg->Set("Typemap");
  msg->Append(wrote ? " saved." : " not changed.");
}
