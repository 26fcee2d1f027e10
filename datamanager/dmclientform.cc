// The client, label and branch forms: the form data of one domain and its view (DomainSpecData) and
// the form object of their commands (DmDomainForm).

#include "dmclientform.h"

#include <cstring>

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmforms.h"
#include "dmhandle.h"

// Turns client, label and branch domains into editable text forms and back, and deletes them.
// DmDomainForm drives the work: it loads or parses a DomainSpecData, whose Get and Set the spec
// code calls field by field, and stores the result through the handle. One class serves the three
// kinds, with the type choosing the definition, the comment and the shape of the view. The maps
// made by DefaultView are members shared by Get and Update, and they are rebuilt for each name.
#define CL_ERR(argc) ErrorOf(E_FAILED, argc, 1, 6, 0)

const ErrorId ErrDmClientForm::Locked = {CL_ERR(3),
                                         "Locked %1 '%2' owned by '%3'; use -f to force update."};
const ErrorId ErrDmClientForm::LockedDelete = {CL_ERR(2),
                                               "%1 '%2' is locked and can't be deleted."};
const ErrorId ErrDmClientForm::HasOpened = {
    CL_ERR(1), "Client '%1' has files opened; use -f to force delete."};
const ErrorId ErrDmClientForm::SampleBranch = {
    CL_ERR(0), "You cannot use the default branch view; it is just a sample."};

// The code numbers must agree with the DF_ enum. LineEnd and View state theirs because the form
// shows LineEnd (9) before View (8); the fields without a code stand at the position that equals
// their enum value.
const char *const DmDomainForm::kDefinition =
    "Client;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Host;len:32;;Description;type:text;len:128;;Root;rq;len:64;;Options;type:line;len:64;val:"
    "noallwrite/allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,"
    "normdir/rmdir;;LineEnd;code:9;type:select;len:12;val:local/unix/mac/win/share;;View;code:8;"
    "type:wlist;words:2;len:64;;";
const char *const DmDomainForm::kComment =
    "# A Ostrand Client Specification.\n"
    "#\n"
    "#  Client:      The client name.\n"
    "#  Update:      The date this specification was last modified.\n"
    "#  Access:      The date this client was last used in any way.\n"
    "#  Owner:       The user who created this client.\n"
    "#  Host:        If set, restricts access to the named host.\n"
    "#  Description: A short description of the client (optional).\n"
    "#  Root:        The base directory of the client workspace.\n"
    "#  Options:     Client options:\n"
    "#                      [no]allwrite [no]clobber [no]compress\n"
    "#                      [un]locked [no]modtime [no]rmdir\n"
    "#  LineEnd:     Text file line endings on client: local/unix/mac/win/share.\n"
    "#  View:        Lines to map depot files into the client workspace.\n"
    "#\n"
    "# Use 'zq help client' to see more about client views and options.\n";
// The leading 9 equals the number of fields listed. LineEnd is not among them.
const char *const DmDomainForm::kOldSpecDef =
    "9 6 Client WORD 1 1 1 64 Owner WORD 1 0 0 32 Update WORD 2 0 1 10 Access WORD 2 0 1 10 Host "
    "WORD 1 0 0 32 Options LINE 0 0 0 64 Root WORD 1 0 0 64 Description TEXT 1 0 0 128 View "
    "WORDLIST 1 0 0 128";

// With no Host and Root here, positions no longer match the DF_ values, so Description, Options
// and View state 5, 7 and 8. View has no words:2 because a label line holds a single pattern.
const char *const DmDomainForm::kLabelDefinition =
    "Label;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Description;code:5;type:text;len:128;;Options;code:7;type:line;len:64;val:unlocked/locked;;"
    "View;code:8;type:wlist;len:64;;";
const char *const DmDomainForm::kLabelComment =
    "# A Ostrand Label Specification.\n"
    "#\n"
    "#  Label:       The label name.\n"
    "#  Update:      The date this specification was last modified.\n"
    "#  Access:      The date of the last 'labelsync' on this label.\n"
    "#  Owner:       The user who created this label.\n"
    "#  Description: A short description of the label (optional).\n"
    "#  Options:     Label update options: locked or unlocked.\n"
    "#  View:        Lines to select depot files for the label.\n"
    "#\n"
    "# Use 'zq help label' to see more about label views.\n";
const char *const DmDomainForm::kLabelOldSpecDef =
    "7 6 Label WORD 1 1 1 64 Owner WORD 1 0 0 32 Update WORD 2 0 1 10 Access WORD 2 0 1 10 "
    "Description TEXT 1 0 0 128 Options LINE 0 0 0 64 View WORDLIST 1 0 0 128";

const char *const DmDomainForm::kBranchDefinition =
    "Branch;rq;ro;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;Owner;len:32;;"
    "Description;code:5;type:text;len:128;;Options;code:7;type:line;len:64;val:unlocked/locked;;"
    "View;code:8;type:wlist;words:2;len:64;;";
const char *const DmDomainForm::kBranchComment =
    "# A Ostrand Branch Specification.\n"
    "#\n"
    "#  Branch:      The branch name.\n"
    "#  Update:      The date this specification was last modified.\n"
    "#  Access:      The date of the last 'integrate' using this branch.\n"
    "#  Owner:       The user who created this branch.\n"
    "#  Description: A short description of the branch (optional).\n"
    "#  Options:     Branch update options: locked or unlocked.\n"
    "#  View:        Lines to map source depot files to target depot files.\n"
    "#\n"
    "# Use 'zq help branch' to see more about branch views.\n";
const char *const DmDomainForm::kBranchOldSpecDef =
    "7 6 Branch WORD 1 1 1 64 Owner WORD 1 0 0 32 Update WORD 2 0 1 10 Access WORD 2 0 1 10 "
    "Description TEXT 1 0 0 128 Options LINE 0 0 0 64 View WORDLIST 1 0 0 128";

// Any type other than label or branch gets the client's strings, here and in the two functions
// below.
const char *DmDomainForm::DefinitionOf(int type) {
  return type == DMD_LABEL    ? kLabelDefinition
         : type == DMD_BRANCH ? kBranchDefinition
                              : kDefinition;
}
const char *DmDomainForm::CommentOf(int type) {
  return type == DMD_LABEL ? kLabelComment : type == DMD_BRANCH ? kBranchComment : kComment;
}
const char *DmDomainForm::OldSpecDefOf(int type) {
  return type == DMD_LABEL    ? kLabelOldSpecDef
         : type == DMD_BRANCH ? kBranchOldSpecDef
                              : kOldSpecDef;
}

// The form definitions refer to these values by number, so a new field goes at the end; inserting
// one would shift the codes after it.
enum {
  DF_NAME,
  DF_UPDATE,
  DF_ACCESS,
  DF_OWNER,
  DF_HOST,
  DF_DESC,
  DF_ROOT,
  DF_OPTIONS,
  DF_VIEW,
  DF_LINEEND
};

// Same bit as DMC_OPT_LOCKED in dmclient.h; the two must stay equal, as both test DOoptions.
enum { kOptLocked = 0x08 };

static const int kNameFlags = IDF_NAME | IDF_BLANK_TO_UNDERSCORE;

DomainSpecData::DomainSpecData(int dates, int t)
    : datesEditable(dates), type(t), view(DmSchema(DBT_VIEW)) {}

// Returns 1 with words filled, or 0 when field has no n-th value. Only the view has more than one.
// The words point into the row or into work, which the next view or options call overwrites, so
// they must be used before then.
int DomainSpecData::Get(SpecElem *field, int n, const char **words, const char **) {
  if (field->code == DF_VIEW) {
    const DmrView *v = (const DmrView *)view.Get(n);
    if (!v) return 0;
    // Flag and depot path leave as one word; Set takes them apart again.
    work.Set(FmtMapFlag(v->VImapflag));
    work.Append(v->VIdfile);
    words[0] = work.Text();
    // A label's view is one-sided.
    if (type != DMD_LABEL) words[1] = v->VIvfile.Text();
    return 1;
  }
  if (n) return 0;
  const char *v = nullptr;
  switch (field->code) {
    case DF_NAME:
      v = domain.DOname.Text();
      break;
    case DF_UPDATE:
      v = domain.DOupdate ? FmtDate(domain.DOupdate) : "";
      break;
    case DF_ACCESS:
      v = domain.DOaccess ? FmtDate(domain.DOaccess) : "";
      break;
    case DF_OWNER:
      v = domain.DOowner.Text();
      break;
    case DF_HOST:
      v = domain.DOhost.Text();
      break;
    case DF_DESC:
      v = domain.DOdesc.Text();
      break;
    case DF_ROOT:
      v = domain.DOmount.Text();
      break;
    case DF_OPTIONS:
      work.Clear();
      FmtDomainOptions(work, domain.DOoptions, type);
      v = work.Text();
      break;
    case DF_LINEEND:
      v = FmtLineEnd(domain.DOoptions);
      break;
  }
  // An empty value counts as absent, so an unset date or a blank host is left out of the form.
  if (!v || !*v) return 0;
  words[0] = v;
  return 1;
}

void DomainSpecData::Set(SpecElem *field, int, const char **words, Error *e) {
  if (e->Test()) return;
  StrRef w(words[0]);
  switch (field->code) {
    case DF_NAME:
      domain.DOname.Set(w);
      CheckIdentifier(domain.DOname, kNameFlags, e);
      break;
    case DF_UPDATE:
      // Without datesEditable the text's date is dropped silently and the value already in domain
      // stays, which is how Update keeps its own time stamp.
      if (datesEditable) domain.DOupdate = ParseDate(w, e);
      break;
    case DF_ACCESS:
      if (datesEditable) domain.DOaccess = ParseDate(w, e);
      break;
    case DF_OWNER:
      domain.DOowner.Set(w);
      CheckIdentifier(domain.DOowner, kNameFlags, e);
      break;
    case DF_HOST:
      domain.DOhost.Set(w);
      break;
    case DF_DESC:
      domain.DOdesc.Set(w);
      break;
    case DF_ROOT:
      domain.DOmount.Set(w);
      break;
    case DF_OPTIONS:
      // Options and LineEnd share DOoptions. The bits in 0x710 survive an Options line and the
      // others are replaced: 0x118 with a parsed 0x20 gives 0x110 | 0x20 = 0x130.
      domain.DOoptions = (domain.DOoptions & 0x710) | ParseDomainOptions(w, type, e);
      break;
    case DF_LINEEND:
      domain.DOoptions = ParseLineEnd(w, domain.DOoptions, e);
      break;
    case DF_VIEW: {
      DmrView v;
      StrRef pattern(words[0]);
      // The flag has to be parsed before the path is stored, because the form holds both in one
      // word.
      v.VImapflag = ParseMapFlag(pattern);
      v.VIdfile.Set(pattern);
      CheckIdentifier(v.VIdfile, IDF_WILDS_OK | IDF_PATH, e);
      if (type != DMD_LABEL) {
        // A missing right side becomes an empty string, so words[1] is never used as a null
        // pointer and CheckIdentifier judges the result.
        v.VIvfile.Set(words[1] ? words[1] : "");
        CheckIdentifier(v.VIvfile, IDF_WILDS_OK | IDF_PATH, e);
      }
      if (!e->Test()) view.Append(&v);
      break;
    }
  }
}

DmDomainForm::DmDomainForm(DmHandle *h, int t, const DmDepotMap *d, const StrPtr &u)
    : handle(h), type(t), depots(d), user(u), spec(DefinitionOf(t), CommentOf(t)) {}

// Fills two maps. checkMap gives the limits Update checks a view against, and defaultView the
// lines a new form starts with. For client ws with only //depot/... both map to //ws/.... With a
// second depot //lib/..., checkMap still sends each to //ws/..., while defaultView uses
// //ws/depot/... and //ws/lib/... so that equal paths in two depots don't collide.
void DmDomainForm::DefaultView(const StrPtr &name) {
  checkMap.Clear();
  defaultView.Clear();
  StrBuf p("//");
  p << name << "/...";
  const MapList *dm = depots->DepotMap();
  int n = dm->Count();
  // The depot map tries later lines first; the view keeps the depots'
  // order.
  for (int i = n - 1; i >= 0; i--) {
    const StrPtr &d = dm->GetHalf(i, 0)->Text();
    // A branch has no name of its own in its paths, so each depot is mapped onto itself. That is
    // only a sample, which Update refuses if left as it is.
    if (type == DMD_BRANCH) {
      checkMap.Insert(d, d);
      defaultView.Insert(d, d);
      continue;
    }
    checkMap.Insert(d, p);
    if (n == 1) {
      defaultView.Insert(d, p);
    } else {
      // //NAME/... -> //client/NAME/...
      StrBuf right("//");
      // Skips the depot path's leading "//": for ws, //lib/... becomes //ws/lib/....
      right << name << "/" << StrRef(d.Text() + 2, d.Length() - 2);
      defaultView.Insert(d, right);
    }
  }
}

// A locked domain without an owner counts as free, since there is nobody to compare the user with.
void DmDomainForm::CheckLocked(const DmrDomain &d, Error *e) {
  if ((d.DOoptions & kOptLocked) && d.DOowner.Length() && !(d.DOowner == user))
    e->Set(ErrDmClientForm::Locked) << FmtDomainTypeLc(type) << d.DOname << d.DOowner;
}

// Produces the form text for an existing domain or a new one without storing anything. The caller
// owns the returned buffer; on error it gets null. A template replaces the view in both cases,
// while the other fields still come from the domain itself.
StrBuf *DmDomainForm::Get(const StrPtr &name, const StrPtr *root, const StrPtr *host,
                          const StrPtr *templ, int force, Error *e) {
  if (e->Test()) return nullptr;
  DomainSpecData data(0, type);
  int exists = handle->GetDomain(type, name, &data.domain, DMX_QUIET, e);
  if (e->Test()) return nullptr;
  if (!exists) {
    // Relies on GetDomain leaving the requested name in the row even when it finds no domain.
    DmCheckNewDomainName(data.domain.DOname, e);
    data.domain.DOowner.Set(user);
    CheckIdentifier(data.domain.DOowner, kNameFlags, e);
    if (e->Test()) return nullptr;
    data.domain.DOtype = type;
    data.domain.DOdesc.Set("Created by ");
    data.domain.DOdesc << user << ".\n";
    if (root) data.domain.DOmount.Set(*root);
    if (host) data.domain.DOhost.Set(*host);
    if (!templ) {
      DefaultView(data.domain.DOname);
      DmHandle::ViewToRows(defaultView, &data.view);
    }
  } else {
    // Even fetching the form fails for a domain locked by another owner, unless force is given.
    if (!force) CheckLocked(data.domain, e);
    if (!templ) handle->GetViewRows(data.domain.DOname, nullptr, &data.view, e);
  }
  if (templ && !e->Test()) {
    // The template's view, its client side moved under the new name.
    DmrDomain t;
    if (handle->GetDomain(type, *templ, &t, DMX_MUST_EXIST, e))
      handle->GetViewRows(t.DOname, type == DMD_CLIENT ? &data.domain.DOname : nullptr, &data.view,
                          e);
  }
  if (e->Test()) return nullptr;
  StrBuf *out = new StrBuf;
  spec.Format(&data, out);
  return out;
}

// The view rows equal the default view line for line.
static int IsDefaultView(const MapList &def, const DbRecordArray &rows) {
  // Both sides are compared as stored rows, so flags count and so does order: the default lines in
  // another order are not the default view.
  DbRecordArray d(DmSchema(DBT_VIEW));
  DmHandle::ViewToRows(def, &d);
  if (d.Count() != rows.Count()) return 0;
  for (int i = 0; i < rows.Count(); i++) {
    const DmrView *v = (const DmrView *)rows.Get(i);
    const DmrView *w = (const DmrView *)d.Get(i);
    if (v->VImapflag != w->VImapflag || !(v->VIdfile == w->VIdfile) || !(v->VIvfile == w->VIvfile))
      return 0;
  }
  return 1;
}

void DmDomainForm::Update(const StrPtr &text, int force, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DomainSpecData data(force, type);
  // These defaults go in before parsing so that the text can override them. An Owner line replaces
  // the user, but dates in the text only count when force made them editable.
  data.domain.DOtype = type;
  data.domain.DOowner.Set(user);
  data.domain.DOupdate = data.domain.DOaccess = handle->Now();
  // The parser gets writable text, so it works on a copy and leaves the caller's string alone.
  StrBuf copy(text);
  spec.Parse(copy.Text(), &data, e, 1);
  if (!e->Test()) {
    // Must follow the parse, because the limits are built from the name in the form.
    DefaultView(data.domain.DOname);
    DmHandle::CheckViewRows(checkMap, type == DMD_LABEL, data.view, e);
  }
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << FmtDomainTypeLc(type);
    return;
  }
  if (type == DMD_BRANCH && IsDefaultView(defaultView, data.view)) {
    e->Set(ErrDmClientForm::SampleBranch);
    return;
  }
  // The lock is judged by the stored row, not the submitted one; otherwise a form that says
  // unlocked or names a new owner would lift the lock by itself.
  DmrDomain stored;
  int exists = handle->GetDomain(type, data.domain.DOname, &stored, DMX_QUIET, e);
  if (e->Test()) return;
  if (!exists) DmCheckNewDomainName(data.domain.DOname, e);
  if (exists && !force) CheckLocked(stored, e);
  if (e->Test()) return;
  // The view goes first because its result decides the next call: a changed view makes PutDomain
  // write the row even if no other field differs.
  int viewChanged = handle->PutView(data.domain.DOname, data.view, e);
  int wrote = handle->PutDomain(data.domain, force || viewChanged, e);
  if (e->Test()) return;
  msg->Set(FmtDomainType(type));
  *msg << " " << data.domain.DOname << (wrote ? " saved." : " not changed.");
}

void DmDomainForm::Delete(const StrPtr &name, int force, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DmLocks locks(handle);
  // The order fixes the slots used below: 2 is db.have, 3 is db.label and 6 is db.working.
  static const int kTables[] = {DBT_DOMAIN,  DBT_VIEW,  DBT_HAVE,   DBT_LABEL,
                                DBT_RESOLVE, DBT_LOCKS, DBT_WORKING};
  DbTable *tb[7];
  for (int i = 0; i < 7; i++) tb[i] = locks.GetDb(kTables[i], 2, e);
  if (e->Test()) return;
  DbTable *have = tb[2], *label = tb[3], *working = tb[6];
  DmrDomain d;
  if (!handle->GetDomain(type, name, &d, DMX_MUST_EXIST, e)) return;
  // Unlike CheckLocked, this does not look at the owner: without force even the owner has to
  // unlock first.
  if (!force && (d.DOoptions & kOptLocked)) {
    e->Set(ErrDmClientForm::LockedDelete) << FmtDomainType(type) << d.DOname;
    return;
  }
  if (type == DMD_CLIENT) {
    // The closing slash keeps other clients out: with "//ws/" as prefix, //ws2/a is not under
    // client ws.
    StrBuf prefix("//");
    prefix << d.DOname << "/";
    auto under = [&](const StrPtr &p) {
      return p.Length() > prefix.Length() && !strncmp(p.Text(), prefix.Text(), prefix.Length());
    };
    // Rows are gathered first and changed afterwards, so the scans don't run over tables being
    // altered, and the test for opened files comes before anything is touched.
    DbRecordArray opened(DmSchema(DBT_WORKING)), haves(DmSchema(DBT_HAVE));
    DmrWorking w;
    w.WOcfile.Set(prefix);
    // Starts at the prefix and stops at the first path outside it, which relies on the rows being
    // in client path order.
    working->Position(&w);
    while (working->Scan(&w, e) && under(w.WOcfile)) opened.Append(&w);
    DmrHave h;
    h.HAcfile.Set(prefix);
    have->Position(&h);
    while (have->Scan(&h, e) && under(h.HAcfile)) haves.Append(&h);
    if (e->Test()) return;
    if (!force && opened.Count()) {
      e->Set(ErrDmClientForm::HasOpened) << d.DOname;
      return;
    }
    // Opened files are reverted before the have rows go; an error in either loop ends it at once.
    for (int i = 0; !e->Test() && i < opened.Count(); i++)
      handle->RevertFile(*(DmrWorking *)opened.Get(i), e);
    for (int i = 0; !e->Test() && i < haves.Count(); i++)
      handle->UpdateHave(DMO_DELETE, *(DmrHave *)haves.Get(i), e);
  }
  if (type == DMD_LABEL) {
    // Label rows are collected before deletion for the same reason as the client's; the scan ends
    // at the first row of another label.
    DbRecordArray rows(DmSchema(DBT_LABEL));
    DmrLabel l;
    l.LAname.Set(d.DOname);
    label->Position(&l);
    while (label->Scan(&l, e) && l.LAname == d.DOname) rows.Append(&l);
    for (int i = 0; !e->Test() && i < rows.Count(); i++)
      handle->UpdateLabel(DMO_DELETE, *(DmrLabel *)rows.Get(i), e);
  }
  handle->DeleteView(d.DOname, e);
  handle->DeleteDomain(d, e);
  if (e->Test()) return;
  msg->Set(FmtDomainType(type));
  *msg << " " << d.DOname << " deleted.";
}
