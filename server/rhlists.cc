// The listing commands: changes, counter(s), depots, clients, labels,
// branches, groups and users.

#include "dbfmt.h"
#include "dmchanges.h"
#include "dmgroup.h"
#include "dmhandle.h"
#include "dmlists.h"
#include "dmpathmaps.h"
#include "dmuser.h"
#include "rh.h"
#include "rhframe.h"
#include "rhmsg.h"
#include "rhreport.h"
#include "strdict.h"
#include "zqtag.h"

namespace {

// Sends every record of q as a text line. 0 when the connection dropped
// or reading the next window failed (e says why).
int SendLines(Rh *rh, DmQuery *q, Error *e) {
  StrBuf line;
  // Next returns null both at the end and on a failure, so the return below has to look at e to
  // tell them apart.
  while (const void *rec = q->Next(e)) {
    if (rh->Dropped()) return 0;
    q->Format(rec, &line);
    rh->OutputData(line);
  }
  return !e->Test() && !rh->Dropped();
}

// Sends every record of q: as a tagged record that record() fills when the
// client asked for tags, else as a text line. 0 as SendLines says.
template <class Row, class Record>
int SendRecords(Rh *rh, DmQuery *q, Record record, Error *e) {
  if (!rh->IsTagged()) return SendLines(rh, q, e);
  StrBufDict r;
  // The cast is unchecked: Row must be the type of row that q produces, and the caller names it
  // explicitly.
  while (const Row *row = (const Row *)q->Next(e)) {
    if (rh->Dropped()) return 0;
    r.Clear();
    record(*row, &r);
    rh->OutputStat(&r);
  }
  return !e->Test() && !rh->Dropped();
}

// The first field is named after the domain's type, in lower case, and holds its name, so a client
// can tell the kinds apart by that key. The mount field is sent as Root.
void DomainRecord(const DmrDomain &d, StrBufDict *r) {
  r->SetVar(FmtDomainTypeLc(d.DOtype), d.DOname);
  r->SetVar("Update", d.DOupdate);
  r->SetVar("Access", d.DOaccess);
  r->SetVar("Owner", d.DOowner);
  r->SetVar("Host", d.DOhost);
  r->SetVar("Description", d.DOdesc);
  r->SetVar("Root", d.DOmount);
  StrBuf options;
  FmtDomainOptions(options, d.DOoptions, d.DOtype);
  r->SetVar("Options", options);
}

// Needs the query as well as the row, because the description is fetched through q. Change number
// 0 is shown as "default"; status 1 reads "submitted" and any other value "pending".
void ChangeRecord(DmChanges *q, const DmrChange &c, StrBufDict *r) {
  r->SetVar("change", c.CHchange ? FmtInt(c.CHchange) : "default");
  r->SetVar("time", c.CHdate);
  r->SetVar("user", c.CHuser);
  r->SetVar("client", c.CHclient);
  r->SetVar("status", c.CHstatus == 1 ? "submitted" : "pending");
  StrBuf desc;
  desc.Set(q->GetDescription(c));
  r->SetVar("desc", desc);
}

}  // namespace

void rhUserChanges(Rh *rh, Error *e) {
  static const RhCommandDef def = {"ilm:s:", OPT_ANY,
                                   "changes [-i -l -m count -s status] [files...]", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  int statusGiven = 0, status = 0, most = 0;
  if (StrPtr *s = f.Opt('s')) {
    // Kept apart from status, because a status of 0 would not show whether -s was given.
    statusGiven = 1;
    status = ParseChangeStatus(*s, e);
    if (e->Test()) return;
  }
  if (StrPtr *m = f.Opt('m')) {
    most = ParseMaxResults(*m, e);
    if (e->Test()) return;
  }
  f.Begin(e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    int files;
    if (!f.ListArgument(i, &files, e)) continue;
    DmChangesOptions o;
    o.filesGiven = files;
    o.statusGiven = statusGiven;
    o.status = (unsigned char)status;
    o.follow = f.Opt('i') != nullptr;
    o.most = most;
    o.longDesc = f.Opt('l') != nullptr;
    DmChanges q(f.Maps(), o, e);
    if (e->Test()) return;
    // The lambda holds q by reference, which is fine because SendRecords finishes with it before q
    // goes out of scope at the end of this round.
    if (!SendRecords<DmrChange>(
            rh, &q, [&q](const DmrChange &c, StrBufDict *r) { ChangeRecord(&q, c, r); }, e))
      return;
  }
  rh->EndCommand();
}

void rhUserCounter(Rh *rh, Error *e) {
  static const RhCommandDef def = {"df", OPT_ONE | OPT_TWO,
                                   "counter [ -df ] counter_name [ value ]", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  int del = f.Opt('d') != nullptr, force = f.Opt('f') != nullptr;
  StrPtr *name = f.Argv(0);
  StrPtr *value = f.Argv(1);
  // The right depends on what is asked: "counter x" needs RT_LIST, "counter x 5" or "counter -d x"
  // needs RT_REVIEW, and -f raises it to RT_SUPER even for a plain read.
  int right = force ? RT_SUPER : del || value ? RT_REVIEW : RT_LIST;
  f.Begin(e, 1, right);
  if (e->Test()) return;

  DmHandle *h = rh->GetHandle();
  StrBuf reply;
  // Counter errors are kept out of e: they are sent to the client as the answer, and the command
  // still ends normally.
  Error ce;
  // -d is tested first, so a value given along with it is ignored.
  if (del) {
    h->DeleteCounter(*name, &ce);
    reply << "Counter " << *name << " deleted.";
  } else if (value) {
    // Only a decimal number: a stray word must not zero a counter.
    // Nor one too large for a counter, which would be stored cut down.
    const char *p = value->Text();
    // neg is 0 or 1 and also widens the limit below by one, since the negative range of a 32-bit
    // int reaches one further.
    int neg = *p == '-';
    if (neg) p++;
    // Refuses an empty value and a lone "-", for which the loop would not run and would find
    // nothing wrong.
    int ok = *p != 0;
    long long n = 0;
    for (; *p && ok; p++) {
      ok = *p >= '0' && *p <= '9';
      n = n * 10 + (*p - '0');
      // Accepts 2147483647 and -2147483648 but refuses 2147483648. Because the loop stops at the
      // first digit past the limit, n stays far below what a long long can hold, however long the
      // input is.
      ok = ok && n <= 2147483647LL + neg;
    }
    if (!ok)
      ce.Set(ErrFmt::BadName) << "counter value" << *value;
    else
      h->SetCounter(*name, value->Atoi(), force, &ce);
    reply << "Counter " << *name << " set.";
  } else {
    reply << h->GetCounter(*name, &ce);
  }
  // reply is built above even when the operation failed; it goes out just when there was no error
  // to send.
  if (!rh->SendError(&ce)) rh->OutputInfo(reply);
  rh->EndCommand();
}

void rhUserCounters(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_NONE, "counters", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  DmCounters q(rh->GetHandle(), e);
  if (e->Test()) return;
  if (!SendRecords<DmrCounters>(
          rh, &q,
          [](const DmrCounters &c, StrBufDict *r) {
            r->SetVar("counter", c.COname);
            r->SetVar("value", c.COvalue);
          },
          e))
    return;
  rh->EndCommand();
}

void rhUserDepots(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_NONE, "depots", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  DmDepots q(rh->GetHandle(), e);
  if (e->Test()) return;
  if (!SendLines(rh, &q, e)) return;
  rh->EndCommand();
}

void rhUserDomains(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_ANY, "branches/clients/labels", 0, RT_LIST};
  // One handler serves branches, clients and labels; the variant of the command's row supplies the
  // character that picks the domain type for DmDomains.
  char kind = (char)rh->CommandVariant();
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    int files;
    if (!f.ListArgument(i, &files, e)) continue;
    DmDomains q(f.Maps(), files, kind, e);
    if (e->Test()) return;
    if (!SendRecords<DmrDomain>(rh, &q, DomainRecord, e)) return;
  }
  rh->EndCommand();
}

void rhUserGroups(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_MAKEONE | OPT_ONE, "groups [ user ]", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  f.Begin(e);
  if (e->Test()) return;
  StrPtr *user = f.Argv(0);
  // A missing or empty argument is turned into null here, so the query does not look for a user
  // with an empty name.
  DmGroups q(rh->GetHandle(), user && user->Length() ? user : nullptr, e);
  if (e->Test()) return;
  if (!SendLines(rh, &q, e)) return;
  rh->EndCommand();
}

void rhUserUsers(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_ANY, "users", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  // Users are listed without a password challenge.
  f.Begin(e, 0);
  if (e->Test()) return;
  for (int i = 0; i < f.Argc(); i++) {
    // As in groups, an empty argument becomes null for the query, and likewise for CheckEmpty
    // below.
    StrPtr *arg = f.Argv(i);
    DmUsers q(rh->GetHandle(), arg && arg->Length() ? arg : nullptr, e);
    if (e->Test()) return;
    if (!SendRecords<DmrUser>(
            rh, &q,
            [](const DmrUser &u, StrBufDict *r) {
              r->SetVar("User", u.USuser);
              r->SetVar("Update", u.USupdate);
              r->SetVar("Access", u.USaccess);
              r->SetVar("FullName", u.USfullname);
              r->SetVar("Email", u.USemail);
            },
            e))
      return;
    // Reports an argument that matched no user. The message is sent from inside the loop, so the
    // remaining arguments are still listed.
    q.CheckEmpty(arg && arg->Length() ? arg : nullptr, e);
    rh->SendError(e);
  }
  rh->EndCommand();
}
