// One revision of one archive file, whatever its storage: RCS deltas, a full or gzip copy per
// revision, a record of the small-revision table or a single file holding only the latest content.

#include "lbr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "filesys.h"
#include "lbrdb.h"
#include "lbrfile.h"
#include "lbrrcs.h"
#include "md5.h"
#include "rcsfile.h"

const ErrorId ErrLbr::Unsupported = {ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0),
                                     "Unsupported librarian file type %1!"};
const ErrorId ErrLbr::BadName = {
    ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0),
    "Archive name %1 must be relative and free of '.' and '..' components."};
const ErrorId ErrLbr::NulByte = {
    ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0),
    "Revision %1 holds a NUL byte and can't be stored in the revision table."};

Lbr::Lbr(const StrPtr &f, const StrPtr &r) : file(f), rev(r), batch(nullptr), series(nullptr) {
  // The depot's directory; a file without one lies in the server root.
  const char *slash = strchr(file.Text(), '/');
  if (slash && slash != file.Text())
    root.Set(file.Text(), (int)(slash - file.Text()));
  else if (!slash && file.Length())
    root.Set(".");
}

Lbr::~Lbr() {}

int Lbr::CheckName(const StrPtr &name, Error *e) {
  const char *p = name.Text();
  int n = name.Length();
  int good = n > 0 && p[0] != '/' && (int)strlen(p) == n;
  for (int i = 0; good && i < n;) {
    int j = i;
    while (j < n && p[j] != '/') j++;
    int len = j - i;
    if (!len || (len == 1 && p[i] == '.') || (len == 2 && p[i] == '.' && p[i + 1] == '.')) good = 0;
    i = j + 1;
    if (j == n - 1) good = 0;  // a trailing "/"
  }
  if (!good) e->Set(ErrLbr::BadName) << name;
  return good;
}

Lbr *Lbr::Create(int type, const StrPtr &file, const StrPtr &rev, Error *e) {
  if (type < LBR_RCS || type > LBR_TEMPOBJ) {
    e->Set(ErrLbr::Unsupported) << type;
    return nullptr;
  }
  if (!CheckName(file, e)) return nullptr;
  // Full and gzip copies are named by the revision inside the ",d"
  // directory: it must be one component. A table-held revision's key is
  // the file, "/" and the revision: a "/" in the revision would let two
  // pairs share a key.
  if ((type == LBR_BINARY || type == LBR_COMPRESS || type == LBR_TINY) &&
      (strchr(rev.Text(), '/') || !CheckName(rev, e))) {
    if (!e->Test()) e->Set(ErrLbr::BadName) << rev;
    return nullptr;
  }
  switch (type) {
    case LBR_RCS:
      return new LbrRcs(file, rev);
    case LBR_BINARY:
      return new LbrBinary(file, rev);
    case LBR_TINY:
      return new LbrDb(file, rev);
    case LBR_COMPRESS:
      return new LbrCompress(file, rev);
    default:
      return new LbrTempobj(file, rev);
  }
}

Lbr *Lbr::CreateTemp(int binary) {
  return new LbrTemp(binary);
}

void Lbr::Digest(unsigned char *digest, Error *e) {
  Open(0, e);
  if (e->Test()) return;
  MD5 md5;
  char buf[4096];
  int n;
  while ((n = Read(buf, sizeof buf, e)) > 0 && !e->Test()) md5.Update(StrRef(buf, n));
  Error e2;
  Close(e->Test() ? &e2 : e);
  if (!e->Test()) md5.Final(digest);
}

void Lbr::Digest(StrBuf *digest, Error *e) {
  unsigned char d[16];
  Digest(d, e);
  if (e->Test()) return;
  digest->Clear();
  StrOps::XfromO(*digest, d, 16);
}

void Lbr::CopyFrom(Lbr *source, Error *e) {
  source->Open(0, e);
  if (e->Test()) return;
  Open(1, e);
  if (e->Test()) {
    Error e2;
    source->Close(&e2);
    return;
  }
  char buf[4096];
  while (!e->Test()) {
    int n = source->Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    Write(buf, n, e);
  }
  Error e2;
  source->Close(e->Test() ? &e2 : e);
  Close(e->Test() ? &e2 : e);
  if (!e->Test()) CheckIn(e);
}

void Lbr::CopyToFile(FileSys *f, Error *e) {
  f->Open(FOM_WRITE, e);
  if (e->Test()) return;
  Open(0, e);
  if (e->Test()) {
    Error e2;
    f->Close(&e2);
    return;
  }
  char buf[4096];
  while (!e->Test()) {
    int n = Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    f->Write(buf, n, e);
  }
  Error e2;
  f->Close(e->Test() ? &e2 : e);
  Close(e->Test() ? &e2 : e);
}

void Lbr::FileSize(StrBuf *size, Error *e) {
  Open(0, e);
  if (e->Test()) return;
  long long total = 0;
  char buf[4096];
  int n;
  while ((n = Read(buf, sizeof buf, e)) > 0 && !e->Test()) total += n;
  Error e2;
  Close(e->Test() ? &e2 : e);
  if (e->Test()) return;
  char num[32];
  snprintf(num, sizeof num, "%lld", total);
  size->Set(num);
}

// LbrBatch

LbrBatch::LbrBatch() : syncer(new FileSyncer) {}

LbrBatch::~LbrBatch() {
  // Never flushed: each new-text file is removed, its archive untouched;
  // the syncs of them end first.
  syncer.reset();
  pending.clear();
}

void LbrBatch::Hold(RcsHandle *h, Error *e) {
  pending.emplace_back(h);
  // Its writing starts now, while the next archives are written (the
  // first one's sync too); the syncs end at the flush.
  syncer->Add(h->file.NewTextName());
  if ((int)pending.size() >= kMaxPending) Flush(e);
}

void LbrBatch::Before(const StrPtr &archive, Error *e) {
  for (auto &h : pending)
    if (h->file.ArchiveName() == archive) {
      Flush(e);
      return;
    }
}

// The directory that holds `name`, and for a new archive (whose
// directories may be new too) each one above it, up to ".".
static void AddDirs(const StrPtr &name, int above, std::vector<std::string> *dirs) {
  std::string d(name.Text(), name.Length());
  for (;;) {
    size_t slash = d.rfind('/');
    d = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
    if (std::find(dirs->begin(), dirs->end(), d) != dirs->end()) return;
    dirs->push_back(d);
    if (d == "." || d == "/" || !above) return;
  }
}

void LbrBatch::Flush(Error *e) {
  // A failure stays: the check-ins it dropped were answered as done, so
  // every later flush, the one before the commit too, must fail as well.
  if (failed.Test()) {
    pending.clear();
    if (!e->Test()) *e = failed;
    return;
  }
  if (pending.empty()) return;
  FlushPending(e);
  if (e->Test()) failed = *e;
}

namespace {
// The renames of one directory that one helper takes.
const size_t kRenamesAJob = 8;

// A directory to sync once the renames into it are done.
struct DirSync {
  std::string name;
  std::vector<RcsHandle *> renames;
  std::atomic<int> left{0};  // rename jobs still to run
  const char *op = nullptr;
  int err = 0;
  void Sync() { err = FileSys::SyncName(name.c_str(), &op); }
};
}  // namespace

void LbrBatch::FlushPending(Error *e) {
  std::vector<std::unique_ptr<RcsHandle>> held;
  held.swap(pending);
  // New content first, whole on the disk before any rename shows it: the
  // syncs started as each was held end here.
  Error se;
  syncer->Wait(&se);
  if (e->Test()) return;
  if (se.Test()) {
    *e = se;
    e->Set(ErrRcs::Commit) << held[0]->file.ArchiveName();
    return;
  }
  // Each directory is synced once, as soon as the renames into it are
  // done, while the renames elsewhere go on: the syncs then share their
  // flushes, and a rename waits on the disk (the old archive's blocks
  // are freed) beside the others.
  std::vector<std::string> names;
  for (auto &h : held) AddDirs(h->file.ArchiveName(), h->file.WasNew(), &names);
  std::vector<std::unique_ptr<DirSync>> dirs;
  std::map<std::string, DirSync *> byName;
  for (auto &n : names) {
    dirs.emplace_back(new DirSync);
    dirs.back()->name = n;
    byName[n] = dirs.back().get();
  }
  for (auto &h : held) {
    std::vector<std::string> own;
    AddDirs(h->file.ArchiveName(), 0, &own);
    byName[own[0]]->renames.push_back(h.get());
  }
  for (auto &dp : dirs) {
    DirSync *d = dp.get();
    size_t n = d->renames.size();
    if (!n) {
      syncer->Post([d] { d->Sync(); });
      continue;
    }
    d->left = (int)((n + kRenamesAJob - 1) / kRenamesAJob);
    for (size_t at = 0; at < n; at += kRenamesAJob)
      syncer->Post([d, at, n] {
        for (size_t i = at; i < n && i < at + kRenamesAJob; i++) d->renames[i]->file.RenameNow();
        if (--d->left == 0) d->Sync();
      });
  }
  Error ignored;
  syncer->Wait(&ignored);
  // Each is finished, a failed one too: a renamed new text is the archive
  // now, and its name may be another writer's already. A failed rename
  // is reported by its Finish.
  for (auto &h : held) {
    Error fe;
    h->file.Finish(&fe);
    if (fe.Test() && !e->Test()) *e = fe;
    h.reset();
  }
  if (e->Test()) return;
  for (auto &d : dirs)
    if (d->err) {
      errno = d->err;
      e->Sys(d->op, d->name.c_str());
      return;
    }
}

// Scratch files

namespace {
// The process a pooled file belongs to: a child made by fork inherits the
// pool, and must neither use nor remove its parent's files.
std::string Owner() {
  char name[64];
  FileSys::TempName(name);  // "tmp.<pid>.<counter>"
  const char *dot = strrchr(name, '.');
  return std::string(name, dot ? (size_t)(dot - name) : strlen(name));
}

class ScratchPool {
 public:
  ~ScratchPool() { Drop(); }
  void Drop() {
    std::string me = Owner();
    for (auto &f : files)
      if (f.second == me) delete f.first;  // removed: they are delete-on-close
    files.clear();
  }
  std::mutex lock;
  std::vector<std::pair<FileSys *, std::string>> files;
};

ScratchPool &Pool() {
  static ScratchPool pool;
  return pool;
}

const size_t kMaxScratch = 8;
}  // namespace

FileSys *LbrTakeScratch(FileSysType type) {
  ScratchPool &p = Pool();
  std::string me = Owner();
  FileSys *found = nullptr;
  {
    std::lock_guard<std::mutex> g(p.lock);
    for (size_t i = p.files.size(); i-- > 0 && !found;) {
      auto f = p.files[i];
      if (f.second != me) {
        p.files.erase(p.files.begin() + (long)i);  // the parent's: left alone
      } else if (f.first->GetType() == type) {
        p.files.erase(p.files.begin() + (long)i);
        found = f.first;
      }
    }
  }
  // One removed meanwhile (its directory gone, a cleaner) is made afresh,
  // never followed if a link took its name.
  if (found) {
    int st = found->Stat();
    if ((st & FSF_EXISTS) && !(st & (FSF_SYMLINK | FSF_DIRECTORY))) return found;
    found->ClearDeleteOnClose();
    delete found;
  }
  FileSys *f = FileSys::CreateGlobalTemp(type);
  // Reused: rewritten in place, never emptied first (emptying frees the
  // file's blocks, which some file systems discard at once, waiting).
  f->SetOverwrite();
  return f;
}

void LbrGiveScratch(FileSys *f) {
  if (!f) return;
  Error ig;
  f->Close(&ig);
  if (f->IsDeleteOnClose()) {
    std::string me = Owner();
    ScratchPool &p = Pool();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.files.size() < kMaxScratch) {
      p.files.emplace_back(f, me);
      return;
    }
  }
  delete f;
}

void LbrDropScratch() {
  ScratchPool &p = Pool();
  std::lock_guard<std::mutex> g(p.lock);
  p.Drop();
}
