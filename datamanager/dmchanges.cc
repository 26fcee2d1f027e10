// Change reports: the list of changes, and one change with its files, their previous revisions and
// the jobs it fixed.

#include "dmchanges.h"

#include <algorithm>
#include <functional>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmhandle.h"
#include "dmjobtemplate.h"
#include "dmpathmaps.h"
#include "dmpipe.h"

// Runs two read-only reports over the metadata tables. The change list is delivered in windows:
// ReadWindow takes its locks afresh for each one, so the place reached in the list is kept in
// members between windows. The single-change report instead reads all its rows into vectors in the
// constructor, and its iterators later walk index ranges of those vectors. NextChange must come
// before the revision, diff and fix iterators, because it chooses the change and resets their
// positions.
const ErrorId ErrDmChanges::RevOutOfSync = {ErrorOf(E_FATAL, 0, 0, 6, 0),
                                            "Revision table out of sync with index!"};
const ErrorId ErrDmChanges::NoSuccessor = {ErrorOf(E_FATAL, 1, 0, 6, 0),
                                           "Can't find %1's successor rev!"};

namespace {

// These numbers are compared with the stored RXaction, so renumbering them would change how
// existing rows are read.
enum { kAdd = 0, kEdit = 1, kDelete = 2, kBranch = 3, kInteg = 4 };

void IndentText(StrBuf *out, const StrPtr &text) {
  StrOps::Indent(*out, text);
}

}  // namespace

// DmChanges

DmChanges::DmChanges(DmPathMaps *m, const DmChangesOptions &o, Error *e)
    : DmQuery(nullptr), maps(m), handle(m->Handle()), options(o) {
  if (e->Test()) return;
  ReadWindow(e);
}

// Builds the pipe from the table outwards, each stage taking over the one beneath, so the caller
// holds only the outermost. The status filter sits outside the window stage, which therefore
// passes on changes of every status.
DbPipe *DmChanges::Chain(DbTable *const *t, DmWindow *w) {
  DbPipe *p = new DbPipeDb(t[0]);
  if (w) p = new DmPipeWindow(p, "CHchange", w);
  if (options.statusGiven) {
    key.CHstatus = options.status;
    p = new DbPipeRestrict(p, &key, "CHstatus");
  }
  return p;
}

void DmChanges::GatherNumbers(DbTable *const *t, Error *e) {
  // One pass over the files: a client's have rows in depot order are read
  // on rather than sorted.
  DmWindow files;
  DbPipe *p = DmPipeChangeNumbers(t[0], t[1], t[2], t[3], maps, options.follow, &files);
  // The limit counts revisions, before duplicate change numbers are removed. With a maximum of
  // 1000, one change with 1500 selected files already fails.
  std::unique_ptr<DbPipe> in(new DbPipeMaxResults(p, maps->MaxResults()));
  const DbRecord *schema = in->Schema();
  const DbField *number = schema->FindField("REchange");
  void *rec = schema->NewRecord();
  // Sorted and made distinct whenever the list doubles: it stays within
  // about twice the number of changes, however many revisions there are.
  auto compact = [this] {
    // Sorting brings equal numbers together, which std::unique needs, and the descending order
    // gives newest first.
    std::sort(numbers.begin(), numbers.end(), std::greater<int32_t>());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  };
  size_t compacted = 0;
  while (in->Get(rec, e)) {
    numbers.push_back(number->GetInt(rec));
    // The first compaction comes at 4096 numbers. If 100 distinct ones remain, the next comes at 2
    // * 100 + 4096 = 4296, so a short list is not sorted again at every push.
    if (numbers.size() >= 2 * compacted + 4096) {
      compact();
      compacted = numbers.size();
    }
  }
  schema->FreeRecord(rec);
  // The window is already marked as started, so a later read would go straight to the lookup.
  // Clearing the list keeps it from working through a partial one.
  if (e->Test()) {
    numbers.clear();
    return;
  }
  compact();
}

void DmChanges::LookUpWindow(DbTable *change, Error *e) {
  DbPipeDb db(change);
  delete top;
  delete results;
  top = nullptr;
  results = new DbRecordArray(db.Schema());
  next = 0;
  CheckRecordSize(sizeof(DmrChange), "DmrChange");
  int most = options.most;
  // The window size limits the numbers tried, not the changes found. With 250 numbers, 200 looked
  // up and a size of 100, end is 250.
  size_t end = std::min(numbers.size(), looked + (size_t)window.files);
  DmrChange k;
  for (; looked < end && (most <= 0 || taken < most); looked++) {
    k.CHchange = numbers[looked];
    db.Position(&k);
    DmrChange *c = (DmrChange *)results->New();
    // The row is added to results first and filled in place, so it must be popped when the read
    // fails, lands on another change or has the wrong status.
    if (!db.Get(c, e) || c->CHchange != k.CHchange ||
        (options.statusGiven && c->CHstatus != options.status)) {
      results->Pop();
      if (e->Test()) return;
      continue;
    }
    taken++;
  }
  window.more = looked < numbers.size() && (most <= 0 || taken < most);
}

void DmChanges::ReadWindow(Error *e) {
  DmLocks locks(handle);
  DbTable *t[5];
  if (!options.filesGiven || window.started) {
    static const int kTables[] = {DBT_CHANGE};
    // With files given, db.change goes into slot 4, the same slot the five-table branch uses, so
    // LookUpWindow finds it there for every window. Without files it goes into slot 0, where Chain
    // expects it.
    ReadLock(&locks, kTables, 1, options.filesGiven ? t + 4 : t, e);
  } else {
    static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_INTEGED, DBT_REV, DBT_CHANGE};
    ReadLock(&locks, kTables, 5, t, e);
  }
  if (e->Test()) return;
  if (options.filesGiven) {
    // The change numbers under the first window's locks, then db.change
    // alone for each window of them.
    if (!window.started) {
      window.started = 1;
      GatherNumbers(t, e);
      if (e->Test()) return;
    }
    LookUpWindow(t[4], e);
    return;
  }
  int most = options.most;
  int maximum = maps->MaxResults();
  if (maximum && !window.started) {
    // Before the first window: more changes read than the maximum (-m
    // reads no more than it says) fail before any is handed out.
    DbPipeMaxResults count(Chain(t, nullptr), maximum);
    DmrChange c;
    for (int n = 0; (most <= 0 || n < most) && count.Get(&c, e); n++) {
    }
    if (e->Test()) return;
    maximum = 0;
  }
  DbPipe *p = Chain(t, &window);
  delete top;
  delete results;
  top = p;
  next = 0;
  // Only the rest of the quota is asked for: with most at 25 and 20 taken, Fill gets 5. A value of
  // -1 stands for no quota.
  results = p->Fill(maximum, most > 0 ? most - taken : -1, e);
  taken += results->Count();
  if (most > 0 && taken >= most) window.more = 0;
  CheckRecordSize(sizeof(DmrChange), "DmrChange");
}

// The result refers either to the caller's row or to the member desc, which the next long lookup
// overwrites. The lookup has its own Error, so a failed read falls back to the short text without
// failing the report.
const StrPtr &DmChanges::GetDescription(const DmrChange &c) {
  if (!options.longDesc) return c.CHdesc;
  Error own;
  desc.DEkey = c.CHkey;
  if (handle->GetDesc(&desc, &own) && !own.Test()) return desc.DEdesc;
  return c.CHdesc;
}

void DmChanges::Format(const void *rec, StrBuf *out) const {
  const DmrChange *c = (const DmrChange *)rec;
  out->Set(FmtChange(c->CHchange));
  out->Append(" on ");
  out->Append(FmtDay(c->CHdate));
  out->Append(" by ");
  out->Append(c->CHuser);
  out->Append("@");
  out->Append(c->CHclient);
  if (c->CHstatus != 1) out->Append(" *pending*");
  const StrPtr &d = const_cast<DmChanges *>(this)->GetDescription(*c);
  if (!options.longDesc) {
    out->Append(" '");
    out->Append(FmtOneLine(d, 128));
    out->Append("'");
  } else {
    out->Append("\n\n");
    IndentText(out, d);
  }
}

// DmDescribe

DmDescribe::DmDescribe(DmPathMaps *m, int change, Error *e)
    : DmQuery("no such changelist"), maps(m) {
  if (e->Test()) return;
  tmpl = std::make_unique<DmJobTemplate>(maps->Handle(), e);
  if (e->Test()) return;
  static const int kTables[] = {DBT_REV, DBT_REVCX, DBT_CHANGE, DBT_JOB, DBT_FIXREV};
  DbTable *t[5];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 5, t, e);
  if (e->Test()) return;

  DbPipeDb changeScan(t[2]);
  DmrChange ckey;
  ckey.CHchange = change;
  changeScan.Position(&ckey);
  DmpDescribe d;
  // Returning here leaves changes empty, and CheckEmpty then reports the missing changelist.
  if (!changeScan.Get(&d.change, e) || d.change.CHchange != change) return;

  // The files: db.revcx of the change, each with its revision and, for
  // an edit or integration, the revision before it (the next db.rev row).
  d.firstFile = (int)files.size();
  DbPipeDb *cx = new DbPipeDb(t[1]);
  DmrRevcx xkey;
  xkey.RXchange = change;
  cx->Position(&xkey);
  DbPipe *fp = new DbPipeRestrict1(cx, &xkey, "RXchange");
  fp = new DbPipeMapCheck(fp, "RXdfile", maps->ListMap(), 0, nullptr);
  DbPipeDb revs(t[0]);
  DmpDescribeRev r;
  while (!e->Test() && fp->Get(&r.cx, e)) {
    DmrRev rkey;
    rkey.REdfile.Set(r.cx.RXdfile);
    rkey.RErev = r.cx.RXrev;
    revs.Position(&rkey);
    // The positioned read can deliver a neighbouring row, so both file and revision are compared
    // with the index row.
    if (!revs.Get(&r.rev, e) || r.rev.REdfile != r.cx.RXdfile || r.rev.RErev != r.cx.RXrev) {
      if (!e->Test()) e->Set(ErrDmChanges::RevOutOfSync);
      break;
    }
    r.diffable = 0;
    // r is reused for each file; without this reset an added file would carry the previous file's
    // prev row.
    r.prev = DmrRev();
    if (r.cx.RXaction == kEdit || r.cx.RXaction == kInteg) {
      // No new Position here: this read continues from the row just matched, so it depends on
      // db.rev holding a file's older revisions after its newer ones.
      if (!revs.Get(&r.prev, e) || r.prev.REdfile != r.rev.REdfile) {
        if (!e->Test()) e->Set(ErrDmChanges::NoSuccessor) << r.rev.REdfile;
        break;
      }
      r.diffable = !(r.rev.REtype & 1) && !(r.prev.REtype & 1);
    }
    files.push_back(r);
  }
  // Freed before the error test, so the failing path releases the pipe too.
  delete fp;
  if (e->Test()) return;
  d.endFiles = (int)files.size();

  // The fixes, each with its job.
  d.firstFix = (int)fixes.size();
  DbPipeDb *fx = new DbPipeDb(t[4]);
  DmrFix fkey;
  fkey.FXchange = change;
  fx->Position(&fkey);
  DbPipeRestrict1 fixp(fx, &fkey, "FXchange");
  DbPipeDb jobs(t[3]);
  DmpDescribeFix f;
  while (!e->Test() && fixp.Get(&f.fix, e)) {
    DmrJob jkey;
    jkey.JOjob.Set(f.fix.FXjob);
    jobs.Position(&jkey);
    f.job = DmrJob();
    // A fix whose job is gone is kept with a blank job row; FormatFix then takes the name from the
    // fix.
    if (!jobs.Get(&f.job, e) || f.job.JOjob != f.fix.FXjob) f.job = DmrJob();
    fixes.push_back(f);
  }
  if (e->Test()) return;
  d.endFixes = (int)fixes.size();
  changes.push_back(d);
}

DmDescribe::~DmDescribe() {}

void DmDescribe::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!changes.empty()) return;
  DmReportEmpty(e, nullptr, 0, defaultReason, arg, nullptr);
}

// Loads the full description into desc, which holds one change at a time. At the end current
// becomes null, which also stops the other iterators.
const DmpDescribe *DmDescribe::NextChange(Error *e) {
  current = next < (int)changes.size() ? &changes[next++] : nullptr;
  if (!current) return nullptr;
  nextRev = nextDiff = current->firstFile;
  nextFix = current->firstFix;
  desc.DEkey = current->change.CHkey;
  if (!maps->Handle()->GetDesc(&desc, e) || e->Test()) return nullptr;
  return current;
}

const DmpDescribeRev *DmDescribe::NextRev() {
  if (!current || nextRev >= current->endFiles) return nullptr;
  return &files[nextRev++];
}

// Has its own cursor, so listing files with NextRev does not use up the diffs. It does not test
// diffable: files with diffable 0 are returned as well.
const DmpDescribeRev *DmDescribe::NextDiffRev() {
  while (current && nextDiff < current->endFiles) {
    const DmpDescribeRev *r = &files[nextDiff++];
    if (r->cx.RXaction != kEdit && r->cx.RXaction != kInteg) continue;
    if (maps->AccessMap()->Check(0, r->cx.RXdfile) < 0) continue;
    return r;
  }
  return nullptr;
}

const DmpDescribeFix *DmDescribe::NextFix() {
  if (!current || nextFix >= current->endFixes) return nullptr;
  return &fixes[nextFix++];
}

void DmDescribe::FormatChange(const void *rec, StrBuf *out) const {
  const DmpDescribe *d = (const DmpDescribe *)rec;
  out->Set(FmtChange(d->change.CHchange));
  out->Append(" by ");
  out->Append(d->change.CHuser);
  out->Append("@");
  out->Append(d->change.CHclient);
  out->Append(" on ");
  out->Append(FmtDate(d->change.CHdate));
  if (d->change.CHstatus != 1) out->Append(" *pending*");
  out->Append("\n\n");
  // desc belongs to the current change only; any other row gets its short description.
  IndentText(out, d == current ? desc.DEdesc : d->change.CHdesc);
}

void DmDescribe::FormatRev(const DmpDescribeRev *r, StrBuf *out) const {
  out->Set(r->rev.REdfile);
  out->Append(FmtRev(r->rev.RErev));
  out->Append(" ");
  out->Append(FmtAction(r->rev.REaction));
}

void DmDescribe::FormatDiffHeader(const DmpDescribeRev *r, StrBuf *out) const {
  out->Set("\n==== ");
  out->Append(r->rev.REdfile);
  out->Append(FmtRev(r->rev.RErev));
  out->Append(" (");
  out->Append(FmtFileType(r->rev.REtype));
  // A changed type is shown as new/old, an unchanged one just once.
  if (r->prev.REtype != r->rev.REtype) {
    out->Append("/");
    out->Append(FmtFileType(r->prev.REtype));
  }
  out->Append(") ====\n\n");
}

void DmDescribe::FormatFix(const DmpDescribeFix *f, StrBuf *out) const {
  DmrJob j = f->job;
  // A job deleted since keeps its name.
  if (!j.JOjob.Length()) j.JOjob.Set(f->fix.FXjob);
  Error ignored;
  tmpl->FormatLong(j, out, &ignored);
}
