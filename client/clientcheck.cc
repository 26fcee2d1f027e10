// The digests of workspace files, worked out ahead.
//
// Threads: an Item's file and digest are filled by the calling thread
// before the item is published in the ring (`published`, release); a
// worker claims it (`claimed`), looks only at that file (its own
// descriptor, through a directory the file object holds open), writes
// only `status` and then sets `done` (release). The calling thread reads
// `status` only after it has seen `done`, and alone deletes the file,
// checks a link by name and sends. Sleeping threads wait on mu: a wake-up
// takes the lock, so that it cannot fall between a thread's last look and
// its sleep. No Error, StrBuf or object of the Client is shared: a
// worker's Error is its own.

#include "clientcheck.h"

#include <cstring>

#include "error.h"
#include "filesys.h"
#include "rpc.h"
#include "threading.h"
#include "zqtag.h"

CheckAhead::CheckAhead(Rpc *r, ByName b) : rpc(r), byName(std::move(b)) {}

CheckAhead::~CheckAhead() {
  {
    std::lock_guard<std::mutex> l(mu);
    stop.store(1);
  }
  work.notify_all();
  for (std::thread &t : threads) t.join();
  for (auto &item : queue) delete item->file;
}

std::unique_ptr<CheckAhead::Item> CheckAhead::NewItem() {
  if (spareItems.empty()) return std::unique_ptr<Item>(new Item);
  std::unique_ptr<Item> item = std::move(spareItems.back());
  spareItems.pop_back();
  // Its buffers are kept for the next answer.
  item->check = item->ringed = 0;
  item->file = nullptr;
  item->path.Clear();
  item->type.Clear();
  item->digest.Clear();
  item->status = nullptr;
  item->done.store(0, std::memory_order_relaxed);
  item->func.Clear();
  item->vars.Clear();
  return item;
}

void CheckAhead::Keep(Item *item, const char *func) {
  item->func.Set(func);
  item->vars.Reserve(512);
  // As Rpc::CopyVars: every variable up to "func", "data" left out.
  // Kept in one buffer: each name and value after its length.
  StrRef name, value;
  for (int i = 0; rpc->GetVar(i, name, value); i++) {
    if (name == "func") break;
    if (name == "data") continue;
    for (const StrPtr *p : {(const StrPtr *)&name, (const StrPtr *)&value}) {
      int n = p->Length();
      item->vars.Append((const char *)&n, (int)sizeof n);
      item->vars.Append(p->Text(), n);
    }
  }
}

// The next of the kept strings at `pos`.
static StrRef Kept(const StrBuf &vars, int &pos) {
  int n;
  memcpy(&n, vars.Text() + pos, sizeof n);
  StrRef r(vars.Text() + pos + (int)sizeof n, n);
  pos += (int)sizeof n + n;
  return r;
}

void CheckAhead::Check(FileSys *f, const StrPtr &path, const StrPtr &type, const StrPtr &digest,
                       const StrPtr &confirm) {
  if (threads.empty()) {
    SignalsHeld held;
    for (int i = 0; i < kThreads; i++) threads.emplace_back(&CheckAhead::Work, this);
  }
  std::unique_ptr<Item> item = NewItem();
  Keep(item.get(), confirm.Text());
  item->file = f;
  item->check = 1;
  item->path.Set(path);
  item->type.Set(type);
  item->digest.Set(digest);
  long p = published.load(std::memory_order_relaxed);
  if (p - kRing >= retired) {
    // Every slot still holds an answer not yet sent (answers sent inside
    // a send): this file is looked at here.
    Examine(item.get());
  } else {
    item->ringed = 1;
    ring[p % kRing] = item.get();
    published.store(p + 1);
    // A thread is woken for a few files at a time; a busy one takes the
    // next without being woken, and a wait for an answer wakes them all.
    if (idle.load() > 0 && p + 1 - claimed.load() >= kWakeAt) {
      // Through mu and out of it: the woken thread does not wait for it.
      { std::lock_guard<std::mutex> l(mu); }
      work.notify_one();
    }
  }
  queue.push_back(std::move(item));
  SendReady(0);
  while (!sending && (int)queue.size() > kMaxPending) SendReady(1);
}

void CheckAhead::Answer(const char *func) {
  std::unique_ptr<Item> item = NewItem();
  Keep(item.get(), func);
  item->done.store(1, std::memory_order_relaxed);
  queue.push_back(std::move(item));
  SendReady(0);
}

void CheckAhead::Drain() {
  while (!sending && !queue.empty()) SendReady(1);
}

void CheckAhead::Send(Item *item) {
  if (item->check) rpc->SetVar(ZQTag::v_status, item->status);
  for (int pos = 0; pos < item->vars.Length();) {
    StrRef name = Kept(item->vars, pos);
    StrRef value = Kept(item->vars, pos);
    rpc->SetVar(name, value);
  }
  rpc->Invoke(item->func.Text());
}

void CheckAhead::SendReady(int wait) {
  // An answer sent may bring calls handled before it returns: they find
  // the queue being sent and leave it alone.
  if (sending) return;
  sending = 1;
  while (!queue.empty()) {
    Item *item = queue.front().get();
    if (!item->done.load(std::memory_order_acquire)) {
      if (!wait) break;
      std::unique_lock<std::mutex> l(mu);
      if (idle.load() > 0 && claimed.load() < published.load()) work.notify_all();
      // Set before the last look: a thread that finishes after it sees
      // the flag and wakes this one through mu.
      waiting.store(1);
      finished.wait(l, [item] { return item->done.load() != 0; });
      waiting.store(0);
    }
    wait = 0;
    std::unique_ptr<Item> keep = std::move(queue.front());
    queue.pop_front();
    if (keep->ringed) retired++;
    if (keep->check && !keep->status)
      keep->status = byName(keep->file, keep->path, keep->type, keep->digest);
    delete keep->file;
    keep->file = nullptr;
    if (!keep->check || keep->status) Send(keep.get());
    if ((int)spareItems.size() < kMaxPending) spareItems.push_back(std::move(keep));
  }
  sending = 0;
}

CheckAhead::Item *CheckAhead::Take() {
  for (;;) {
    long c = claimed.load();
    if (c >= published.load()) return nullptr;
    if (claimed.compare_exchange_weak(c, c + 1)) return ring[c % kRing];
  }
}

void CheckAhead::Examine(Item *item) {
  const char *status = nullptr;
  int st = item->file->Stat();
  if (!(st & FSF_SYMLINK)) {
    status = (st & FSF_EXISTS) ? "exists" : "missing";
    StrBuf mine;
    Error de;
    if (*status == 'e') item->file->Digest(&mine, &de);
    if (!de.Test() && mine.Length() && !mine.CCompare(item->digest)) status = "same";
  }
  item->status = status;
  item->done.store(1);
}

void CheckAhead::Work() {
  while (!stop.load()) {
    Item *item = Take();
    if (!item) {
      std::unique_lock<std::mutex> l(mu);
      idle++;
      work.wait(l, [this] { return stop.load() || claimed.load() < published.load(); });
      idle--;
      if (stop.load()) return;
      continue;
    }
    Examine(item);
    if (waiting.load()) {
      { std::lock_guard<std::mutex> l(mu); }
      finished.notify_one();
    }
  }
}
