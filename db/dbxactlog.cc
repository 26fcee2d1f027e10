// The commit of a transaction through its side file, and the recovery of
// a commit whose process died (see FORMAT.md, "Transaction side file").
//
// The side file has one fixed name in the root and is never removed: an
// empty file means no commit is under way. A committer takes its lock
// (after every table of its transaction) and holds it until the file is
// empty again, or until it leaves a commit it could not finish whole for
// the next one; it never waits for a table while holding it, so nobody
// can deadlock on it. Whoever finds the file not empty (on opening a
// table, or after locking one) takes the lock too: a live committer is
// waited for; a file found under the lock with bytes in it was left by a
// process that died (its tables held to its death) or that could not
// finish (its cache holds the same pages), and its tables are read by
// nobody else before it is finished, since everyone comes here first. So
// the recovery writes them without their locks.

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dbjournal.h"
#include "dbtableset.h"
#include "pagefile.h"

const char kDbXactLogName[] = "db.xact";
// One read takes the whole side file back.
int64_t dbXactMaxBytes = INT_MAX;

namespace {

const char kMagic[8] = {'Z', 'Q', 'X', 'A', 'C', 'T', '1', '\n'};
const char kEnd[8] = {'Z', 'Q', 'X', 'E', 'N', 'D', '1', '\n'};
const int kTrailer = 24;
const uint64_t kNoOffset = ~(uint64_t)0;

void Put32(std::string &s, uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; i++) b[i] = (char)(v >> (8 * i));
  s.append(b, 4);
}

void Put64(std::string &s, uint64_t v) {
  Put32(s, (uint32_t)v);
  Put32(s, (uint32_t)(v >> 32));
}

uint32_t Get32(const char *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | (unsigned char)p[i];
  return v;
}

uint64_t Get64(const char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | (unsigned char)p[i];
  return v;
}

// A sum of 8-byte words: enough to tell a whole file from one cut short
// or holding bytes of another.
uint64_t Sum(uint64_t h, const char *p, size_t n) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    h = (h ^ Get64(p + i)) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  return h;
}

const uint64_t kSeed = 0xcbf29ce484222325ULL;

// Writes the side file from offset 0 in large pieces, summing what it
// writes.
class SideWriter {
 public:
  explicit SideWriter(PageFile *f) : file(f) {}
  std::string buf;
  int Flush(int last, Error *e) {
    if (last)
      while (buf.size() % 8) buf.push_back('\0');
    size_t n = last ? buf.size() : buf.size() / 8 * 8;
    if (!n) return 0;
    sum = Sum(sum, buf.data(), n);
    if (file->WriteAt(off, buf.data(), (int)n, e)) return 1;
    off += (int64_t)n;
    buf.erase(0, n);
    return 0;
  }
  int Maybe(Error *e) { return buf.size() >= (1u << 20) ? Flush(0, e) : 0; }
  int Finish(uint64_t len, Error *e) {
    if (Flush(1, e)) return 1;
    // The length the header gave must be the record's.
    if ((uint64_t)off != len) {
      e->Set(ErrDb::WriteError) << kDbXactLogName;
      return 1;
    }
    std::string t;
    Put64(t, (uint64_t)off);
    Put64(t, sum);
    t.append(kEnd, 8);
    return file->WriteAt(off, t.data(), (int)t.size(), e);
  }

 private:
  PageFile *file;
  int64_t off = 0;
  uint64_t sum = kSeed;
};

struct SidePages {
  std::string table;
  int pageSize;
  std::vector<std::pair<uint32_t, const char *>> pages;
};

struct SideRecord {
  std::string journal;
  uint64_t journalOffset;
  const char *records;
  size_t recordBytes;
  std::vector<SidePages> tables;
};

// Parses a whole side file (its record and trailer, whatever follows): 0
// when it is cut short or damaged anywhere.
int Parse(const std::string &f, SideRecord *r) {
  size_t n = f.size();
  if (n < 16 + kTrailer || memcmp(f.data(), kMagic, 8)) return 0;
  uint64_t total = Get64(f.data() + 8);
  if (total < 16 || total % 8 || total > n - kTrailer) return 0;
  const char *t = f.data() + total;
  if (memcmp(t + 16, kEnd, 8) || Get64(t) != total) return 0;
  if (Sum(kSeed, f.data(), (size_t)total) != Get64(t + 8)) return 0;
  size_t end = (size_t)total, at = 16;
  auto u32 = [&](uint32_t *v) {
    if (end - at < 4) return 0;
    *v = Get32(f.data() + at);
    at += 4;
    return 1;
  };
  auto u64 = [&](uint64_t *v) {
    if (end - at < 8) return 0;
    *v = Get64(f.data() + at);
    at += 8;
    return 1;
  };
  auto bytes = [&](size_t len, const char **p) {
    if (end - at < len) return 0;
    *p = f.data() + at;
    at += len;
    return 1;
  };
  uint32_t len, count;
  uint64_t rlen;
  const char *p;
  if (!u32(&len) || !bytes(len, &p)) return 0;
  r->journal.assign(p, len);
  if (!u64(&r->journalOffset) || !u64(&rlen) || rlen > end - at || !bytes(rlen, &r->records))
    return 0;
  r->recordBytes = (size_t)rlen;
  if (!u32(&count)) return 0;
  for (uint32_t i = 0; i < count; i++) {
    SidePages s;
    uint32_t ps, np;
    if (!u32(&len) || !bytes(len, &p) || !u32(&ps) || !u32(&np)) return 0;
    s.table.assign(p, len);
    if (ps < 512 || ps > 65536 || (ps & (ps - 1))) return 0;
    s.pageSize = (int)ps;
    for (uint32_t k = 0; k < np; k++) {
      uint32_t pgno;
      if (!u32(&pgno) || !bytes(ps, &p)) return 0;
      s.pages.emplace_back(pgno, p);
    }
    r->tables.push_back(std::move(s));
  }
  return end - at < 8;
}

// Makes the journal end with the transaction's records exactly once. They
// went out with one write, at or after `from` (other processes append
// records of other tables meanwhile): found whole, nothing is written;
// found cut short (and the torn line taken off, as any writer does), the
// rest is appended; not found, all of it. 1, with nothing written, when
// the journal is shorter than the size noted: it was cut or made anew
// since (a rotation only follows a redo, so by something that did not
// know the side file), and the tables may have moved on too.
int RedoJournal(const SideRecord &r, Error *e) {
  if (r.journal.empty()) return 0;
  DbJournalFile j(FST_ATEXT);
  j.SetName(r.journal.c_str());
  j.Open(FOM_WRITE, e);
  PageFile in;
  if (!e->Test()) in.Open(r.journal.c_str(), 0, 0, "open", e);
  int64_t size = e->Test() ? -1 : in.Size(e);
  int stale = size >= 0 && r.journalOffset != kNoOffset && (uint64_t)size < r.journalOffset;
  if (size < 0 || stale || !r.recordBytes) {
    Error ce;
    j.Close(&ce);
    return stale;
  }
  int64_t from = r.journalOffset == kNoOffset ? 0 : (int64_t)r.journalOffset;
  std::string tail;
  while (from < size && !e->Test()) {
    int want = (int)std::min<int64_t>(size - from, 1 << 20);
    size_t had = tail.size();
    tail.resize(had + (size_t)want);
    int got = in.ReadAt(from, &tail[had], want, e);
    if (got <= 0) {
      tail.resize(had);
      break;
    }
    tail.resize(had + (size_t)got);
    from += got;
  }
  const char *b = r.records;
  size_t n = r.recordBytes;
  const char *nl = (const char *)memchr(b, '\n', n);
  size_t first = nl ? (size_t)(nl - b) + 1 : n;
  size_t have = 0;
  size_t pos = e->Test() ? std::string::npos : tail.find(std::string(b, first));
  if (pos != std::string::npos) {
    size_t m = 0;
    while (m < n && pos + m < tail.size() && tail[pos + m] == b[m]) m++;
    have = m;
    // Whole lines only: a cut one was taken off by the open.
    while (have < n && have > 0 && b[have - 1] != '\n') have--;
  }
  if (have < n && !e->Test()) j.WriteRaw(b + have, (int)(n - have), e);
  Error ce;
  j.Close(e->Test() ? &ce : e);
  return 0;
}

// Where records appended to a journal of `size` bytes start: after its
// last newline, since the append cuts off a torn last line. All ones when
// it cannot be read.
uint64_t RecordsStart(PageFile *f, int64_t size) {
  char buf[4096];
  int64_t end = size;
  while (end > 0) {
    // The last byte alone first: almost always a newline.
    int want = end == size ? 1 : (int)std::min<int64_t>(end, sizeof buf);
    Error e;
    if (f->ReadAt(end - want, buf, want, &e) != want) return kNoOffset;
    for (int i = want; i-- > 0;)
      if (buf[i] == '\n') return (uint64_t)(end - want + i + 1);
    end -= want;
  }
  return 0;
}

}  // namespace

// Whether the side file holds a commit (whole or not): its magic is there.
static int Pending(PageFile *f) {
  char m[8];
  Error e;
  return f->ReadAt(0, m, 8, &e) == 8 && !memcmp(m, kMagic, 8);
}

// Marks the side file empty: its magic overwritten, or, when it grew
// large or that write fails (a full disk), all of it cut off, which needs
// no room. 1 with e set when neither could be done: the record stands.
static int Empty(PageFile *f, Error *e) {
  static const char zero[8] = {0};
  Error se, we, te;
  int64_t size = f->Size(&se);
  if (size >= 0 && size < 8) return 0;
  if (size >= 0 && size <= (1 << 20) && !f->WriteAt(0, zero, 8, &we)) return 0;
  if (!f->Truncate(0, &te)) return 0;
  if (!we.Test() && !f->WriteAt(0, zero, 8, &we)) return 0;
  *e = we;
  return 1;
}

int DbTableSet::RecoverXactLog(PageFile *side, Error *e) {
  if (!Pending(side)) return 0;
  int64_t size = side->Size(e);
  char head[16];
  if (size < 16 || side->ReadAt(0, head, 16, e) != 16) {
    if (!e->Test()) Empty(side, e);
    return e->Test();
  }
  uint64_t len = Get64(head + 8);
  SideRecord r;
  std::string f;
  if (len <= (uint64_t)size && (uint64_t)size - len >= (uint64_t)kTrailer &&
      len + kTrailer <= (uint64_t)INT_MAX) {
    f.resize((size_t)len + kTrailer);
    if (side->ReadAt(0, &f[0], (int)f.size(), e) != (int)f.size()) f.clear();
  }
  if (e->Test()) return 1;
  if (f.empty() || !Parse(f, &r)) {
    // Cut short: the commit had touched nothing yet.
    Empty(side, e);
    return e->Test();
  }
  for (const SidePages &s : r.tables) {
    int known = 0;
    for (int i = 0; i < count; i++) known |= !tables[i].noFile && s.table == tables[i].name;
    if (!known) {
      e->Set(ErrDb::XactLogTable) << kDbXactLogName << s.table.c_str();
      return 1;
    }
  }
  if (RedoJournal(r, e)) {
    Error w;
    w.Set(ErrDb::XactStale) << kDbXactLogName << r.journal.c_str();
    w.Report();
    Empty(side, e);
    return e->Test();
  }
  for (const SidePages &s : r.tables) {
    if (e->Test()) break;
    PageFile t;
    if (t.Open(s.table.c_str(), 1, 1, "open", e)) break;
    for (auto &pg : s.pages)
      if (t.WriteAt((int64_t)pg.first * s.pageSize, pg.second, s.pageSize, e)) break;
  }
  if (!e->Test()) Empty(side, e);
  return 1;
}

int DbTableSet::CheckXactLog(Error *e) {
  if (e->Test()) return 0;
  if (!probe) probe = new PageFile;
  if (!probe->IsOpen()) {
    Error pe;
    if (probe->Open(kDbXactLogName, 1, 1, "open", &pe)) {
      pe.Clear();
      if (probe->Open(kDbXactLogName, 0, 0, "open", &pe)) return 0;
    }
  }
  if (!Pending(probe)) return 0;
  PageFile side;
  if (side.Open(kDbXactLogName, 1, 0, "open", e) || side.Lock(2, e)) return 1;
  int redone = RecoverXactLog(&side, e);
  Error ue;
  side.Lock(0, &ue);
  return redone;
}

void DbTableSet::CommitXact(Error *e) {
  std::vector<int> written;
  std::vector<std::vector<Page *>> dirty;
  size_t pages = 0;
  for (int i = 0; i < count; i++) {
    Entry &t = entries[i];
    if (t.mode != DBL_WRITE || !t.table || !t.table->Cache()) continue;
    written.push_back(i);
    dirty.emplace_back();
    t.table->DirtyPages(&dirty.back());
    pages += dirty.back().size();
  }
  StrBuf &b = xactRecords;
  auto writeBack = [&](Error *we) {
    for (int i : written) {
      Error te;
      entries[i].table->WriteBack(&te);
      if (te.Test() && !we->Test()) *we = te;
    }
  };
  if (!pages) {
    // Records alone go out with one write, which is all of it or, cut by
    // a crash, a torn tail that readers skip.
    if (b.Length() && journal) journal->WriteRaw(b.Text(), b.Length(), e);
    b.Clear();
    writeBack(e);
    return;
  }

  std::string jname = journal && journal->Name() ? journal->Name() : "";
  if (jname == "-") jname.clear();
  // The record's length goes first, so that bytes of a longer one before
  // it, after its end, are never taken for its trailer.
  uint64_t len = 16 + 4 + jname.size() + 16 + (uint64_t)b.Length() + 4;
  for (size_t k = 0; k < written.size(); k++)
    if (!dirty[k].empty()) {
      DbTable *t = entries[written[k]].table;
      len += 12 + strlen(t->Name()) + dirty[k].size() * (4 + (uint64_t)t->Cache()->PageSize());
    }
  len = (len + 7) / 8 * 8;

  PageFile side;
  Error se;
  int locked = 0;
  if (len + kTrailer > (uint64_t)dbXactMaxBytes) {
    // Recovery could not read it back.
    se.Set(ErrDb::XactTooLarge) << kDbXactLogName;
  } else {
    if (side.Open(kDbXactLogName, 1, 0, "open", &se)) {
      se.Clear();
      side.Open(kDbXactLogName, 1, 1, "open", &se);
    }
    locked = !se.Test() && !side.Lock(2, &se);
  }
  // A side file left by a process that died, or by this one when it could
  // not finish a commit.
  if (locked) RecoverXactLog(&side, &se);
  int logged = locked && !se.Test();
  if (logged) {
    SideWriter w(&side);
    uint64_t joff = kNoOffset;
    if (!jname.empty()) {
      PageFile jf;
      Error je;
      if (!jf.Open(jname.c_str(), 0, 0, "open", &je)) {
        int64_t n = jf.Size(&je);
        if (n >= 0) joff = RecordsStart(&jf, n);
      }
    }
    w.buf.append(kMagic, 8);
    Put64(w.buf, len);
    Put32(w.buf, (uint32_t)jname.size());
    w.buf += jname;
    Put64(w.buf, joff);
    Put64(w.buf, (uint64_t)b.Length());
    w.buf.append(b.Text(), (size_t)b.Length());
    uint32_t ntables = 0;
    for (auto &d : dirty) ntables += !d.empty();
    Put32(w.buf, ntables);
    for (size_t k = 0; k < written.size() && !se.Test(); k++) {
      if (dirty[k].empty()) continue;
      DbTable *t = entries[written[k]].table;
      PageCache *c = t->Cache();
      int ps = c->PageSize();
      Put32(w.buf, (uint32_t)strlen(t->Name()));
      w.buf += t->Name();
      Put32(w.buf, (uint32_t)ps);
      Put32(w.buf, (uint32_t)dirty[k].size());
      for (Page *p : dirty[k]) {
        Put32(w.buf, p->Number());
        size_t at = w.buf.size();
        w.buf.resize(at + (size_t)ps);
        c->FileImage(p, &w.buf[at]);
        if (w.Maybe(&se)) break;
      }
    }
    // The commit point: once the trailer is written, the transaction is
    // done whatever happens to this process. A trailer that failed is not
    // whole, so whether the mark works or not, nothing is redone.
    if (se.Test() || w.Finish(len, &se)) {
      Error te;
      Empty(&side, &te);
      logged = 0;
    }
  }
  if (!logged && !se.Test()) se.Set(ErrDb::WriteError) << kDbXactLogName;

  // The record stands: whatever failed from here, the next process to
  // lock a table finishes the commit, so it is done, and the tables keep
  // it. The failure goes to the error log.
  int kept = 0;
  auto keep = [&](const Error &why) {
    why.Report();
    if (kept++) return;
    Error w;
    w.Set(ErrDb::XactKept) << kDbXactLogName;
    w.Report();
  };

  Error je;
  if (logged && b.Length() && journal) journal->WriteRaw(b.Text(), b.Length(), &je);
  b.Clear();
  if (je.Test()) {
    // A failed append is taken back: the journal lacks the transaction,
    // so the commit fails, once its record can never be redone.
    Error te;
    if (Empty(&side, &te)) {
      te.Report();
      keep(je);
    } else {
      se = je;
      logged = 0;
    }
  }

  if (!logged) {
    // Without its record the commit could not be made whole: it fails,
    // and nothing of it is written.
    if (!e->Test()) *e = se;
    for (int i : written) entries[i].table->Discard();
  } else {
    Error we;
    writeBack(&we);
    if (we.Test()) {
      // Pages that failed stay dirty: one more try.
      Error again;
      writeBack(&again);
      if (!again.Test()) we.Clear();
    }
    Error me;
    if (we.Test())
      keep(we);
    else if (!kept && Empty(&side, &me))
      keep(me);
  }
  if (locked) {
    Error ue;
    side.Lock(0, &ue);
  }
}
