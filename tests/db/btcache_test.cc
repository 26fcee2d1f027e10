#include "btcache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btpage.h"
#include "faultsim.h"
#include "pagefile.h"
#include "testutil.h"

namespace {

const int kPage = 4096;

struct CacheFixture : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/btcacheXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    path = dir + "/db.cache";
    ASSERT_EQ(file.Open(path.c_str(), 1, 1, "open", &e), 0);
    std::string pages(3 * kPage, '\0');
    for (int i = 0; i < 3; i++) pages[(size_t)(i * kPage)] = (char)('A' + i);
    ASSERT_EQ(file.WriteAt(0, pages.data(), (int)pages.size(), &e), 0);
    bt.file = &file;
    bt.pageSize = kPage;
    bt.locked = bt.exclusive = 0;
    bt.pageIn = bt.pageOut = 0;
  }
  void TearDown() override {
    if (!dir.empty()) testutil::RemoveTree(dir);
  }
  char OnDisk(int pg) {
    char c = 0;
    other.Open(path.c_str(), 0, 0, "open", &e);
    other.ReadAt((int64_t)pg * kPage, &c, 1, &e);
    return c;
  }
  std::string dir, path;
  Error e;
  PageFile file, other;
  BTFile bt;
};

TEST_F(CacheFixture, BeyondTheEndUntilAnotherProcessAppends) {
  PageCache c(&bt, 100);
  ASSERT_EQ(c.Lock(0, &e), 0);
  int st;
  Page *p = c.GetPage(2, &st, &e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Data()[0], 'C');
  c.Release(p);
  EXPECT_FALSE(c.GetPage(3, &st, &e));
  EXPECT_EQ(st, PageCache::kBeyondEnd);
  EXPECT_FALSE(e.Test());

  ASSERT_EQ(other.Open(path.c_str(), 1, 0, "open", &e), 0);
  std::string pg(kPage, 'D');
  ASSERT_EQ(other.WriteAt(3 * kPage, pg.data(), kPage, &e), 0);
  p = c.GetPage(3, &st, &e);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Data()[0], 'D');
  c.Release(p);
  c.Unlock(&e);
}

// Pages n and n + 256 share a hash chain; reading 300 pages through 100
// buffers keeps every page found by its own number and never makes a 101st
// buffer, and a page beyond the end is refused without a read.
TEST_F(CacheFixture, BoundedBuffersFindPagesByNumber) {
  const int kPages = 300;
  std::string pages((size_t)kPages * kPage, '\0');
  for (int i = 0; i < kPages; i++) {
    pages[(size_t)i * kPage] = (char)(i & 0xff);
    pages[(size_t)i * kPage + 1] = (char)(i >> 8);
  }
  ASSERT_EQ(file.WriteAt(0, pages.data(), (int)pages.size(), &e), 0);
  PageCache c(&bt, 100);
  ASSERT_EQ(c.Lock(0, &e), 0);
  int st;
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < kPages; i++) {
      Page *p = c.GetPage((uint32_t)i, &st, &e);
      ASSERT_TRUE(p) << i;
      EXPECT_EQ(p->Number(), (uint32_t)i);
      EXPECT_EQ((unsigned char)p->Data()[0] | ((unsigned char)p->Data()[1] << 8), i);
      c.Release(p);
    }
  EXPECT_EQ(c.Buffers(), 100);
  // The last pages read are still cached: asking again reads nothing.
  uint64_t reads = c.Reads();
  Page *p = c.GetPage(299, &st, &e);
  ASSERT_TRUE(p);
  c.Release(p);
  EXPECT_EQ(c.Reads(), reads);
  EXPECT_FALSE(c.GetPage(kPages, &st, &e));
  EXPECT_EQ(st, PageCache::kBeyondEnd);
  EXPECT_EQ(c.Reads(), reads);
  // A new lock empties the cache.
  ASSERT_EQ(c.Unlock(&e), 0);
  ASSERT_EQ(c.Lock(0, &e), 0);
  p = c.GetPage(299, &st, &e);
  ASSERT_TRUE(p);
  c.Release(p);
  EXPECT_EQ(c.Reads(), reads + 1);
  EXPECT_EQ(c.Unlock(&e), 0);
}

TEST_F(CacheFixture, LockSeesWhatAnotherProcessWrote) {
  PageCache c(&bt, 100);
  ASSERT_EQ(c.Lock(0, &e), 0);
  int st;
  Page *p = c.GetPage(1, &st, &e);
  EXPECT_EQ(p->Data()[0], 'B');
  c.Release(p);
  ASSERT_EQ(c.Unlock(&e), 0);
  ASSERT_EQ(other.Open(path.c_str(), 1, 0, "open", &e), 0);
  ASSERT_EQ(other.WriteAt(kPage, "b", 1, &e), 0);
  ASSERT_EQ(c.Lock(0, &e), 0);
  p = c.GetPage(1, &st, &e);
  EXPECT_EQ(p->Data()[0], 'b');
  c.Release(p);
  c.Unlock(&e);
}

TEST_F(CacheFixture, FullCacheStillServesPages) {
  PageCache c(&bt, 100);
  ASSERT_EQ(c.Lock(1, &e), 0);
  std::vector<Page *> pinned;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 101; i++) {
    Page *p = c.GetNewPage(&e);
    ASSERT_TRUE(p) << i;
    pinned.push_back(p);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "cache is full (100 cur size) and no pages are usable!\n");
  EXPECT_EQ(c.Buffers(), 101);
  for (Page *p : pinned) c.Release(p);
  EXPECT_EQ(c.Unlock(&e), 0);
}

// Under a hold nothing reaches the file, however many pages change: the
// cache grows past its bound instead, and the changed pages are written
// (and the extra buffers freed) only when the hold ends with the lock.
TEST_F(CacheFixture, HeldPagesStayInMemoryUntilTheUnlock) {
  PageCache c(&bt, 4);
  ASSERT_EQ(c.Lock(1, &e), 0);
  c.SetHold(1);
  long writes = FaultSim::Writes();
  int st;
  for (int round = 0; round < 2; round++)
    for (uint32_t n = 0; n < 12; n++) {
      Page *p = n < 3 ? c.GetPage(n, &st, &e) : nullptr;
      if (n >= 3 && round == 0) p = c.GetNewPage(&e);
      if (n >= 3 && round == 1) p = c.GetPage(n, &st, &e);
      ASSERT_TRUE(p) << n;
      p->Data()[1] = (char)('a' + n + round);
      p->SetDirty();
      EXPECT_EQ(c.WritePage(p, 0, &e), 0);
      c.Release(p);
    }
  EXPECT_EQ(FaultSim::Writes(), writes);
  EXPECT_EQ(c.Buffers(), 12);
  std::vector<Page *> dirty;
  c.DirtyPages(&dirty);
  EXPECT_EQ(dirty.size(), 12u);
  EXPECT_EQ(c.Flush(0, &e), 0);
  EXPECT_EQ(FaultSim::Writes(), writes);
  EXPECT_EQ(c.Unlock(&e), 0);
  EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
  EXPECT_EQ(c.Buffers(), 4);
  for (int n = 0; n < 12; n++) {
    char b[2];
    other.Open(path.c_str(), 0, 0, "open", &e);
    ASSERT_EQ(other.ReadAt((int64_t)n * kPage, b, 2, &e), 2) << n;
    EXPECT_EQ(b[1], (char)('a' + n + 1)) << n;
  }
  // The cache works on within its bound.
  ASSERT_EQ(c.Lock(1, &e), 0);
  for (uint32_t n = 0; n < 12; n++) {
    Page *p = c.GetPage(n, &st, &e);
    ASSERT_TRUE(p) << n;
    c.Release(p);
  }
  EXPECT_EQ(c.Buffers(), 4);
  EXPECT_EQ(c.Unlock(&e), 0);
}

// A hold that ends by Discard leaves the file as it was.
TEST_F(CacheFixture, DiscardedPagesNeverReachTheFile) {
  PageCache c(&bt, 4);
  ASSERT_EQ(c.Lock(1, &e), 0);
  c.SetHold(1);
  int st;
  Page *p = c.GetPage(1, &st, &e);
  ASSERT_TRUE(p);
  p->Data()[0] = 'Z';
  p->SetDirty();
  c.Release(p);
  Page *q = c.GetNewPage(&e);
  ASSERT_TRUE(q);
  q->SetDirty();
  c.Release(q);
  c.Discard();
  c.SetHold(0);
  EXPECT_EQ(c.PageCount(), 3u);
  EXPECT_EQ(c.Unlock(&e), 0);
  EXPECT_EQ(OnDisk(1), 'B');
  EXPECT_EQ(file.Size(&e), 3 * kPage);
}

TEST_F(CacheFixture, DependentPageIsNeverWrittenFirst) {
  PageCache c(&bt, 2);
  ASSERT_EQ(c.Lock(1, &e), 0);
  int st;
  Page *a = c.GetPage(1, &st, &e);
  Page *b = c.GetPage(2, &st, &e);
  a->Data()[0] = 'x';
  b->Data()[0] = 'y';
  a->SetDirty();
  b->SetDirty();
  c.AddDependency(a, b);  // a after b
  c.Release(a);
  c.Release(b);

  // Evicting a (the least recently used) writes b first; when that
  // fails, a is not written and no buffer is given.
  {
    FaultScope fault(1, FK_FAIL);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.GetPage(0, &st, &e));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PagePSet::dowrites failed write!"), std::string::npos);
    EXPECT_TRUE(e.Test());
  }
  e.Clear();
  EXPECT_EQ(OnDisk(1), 'B');
  EXPECT_EQ(OnDisk(2), 'C');

  Page *z = c.GetPage(0, &st, &e);
  ASSERT_TRUE(z);
  EXPECT_EQ(OnDisk(1), 'x');
  EXPECT_EQ(OnDisk(2), 'y');
  c.Release(z);
  EXPECT_EQ(c.Unlock(&e), 0);
}

// Internal nodes stay cached while leaves come and go: a cache of 8
// buffers keeps up to 6 internal pages however many leaves pass through,
// and only beyond that gives up the least recently used of them.
TEST_F(CacheFixture, InternalPagesOutstayLeaves) {
  std::string pages(40 * kPage, '\0');
  for (int i = 1; i < 40; i++)
    BTPage::Init(&pages[(size_t)i * kPage], kPage, (uint32_t)i,
                 i <= 10 ? BTPage::kInternal : BTPage::kLeaf);
  ASSERT_EQ(file.WriteAt(0, pages.data(), (int)pages.size(), &e), 0);
  PageCache c(&bt, 8);
  ASSERT_EQ(c.Lock(0, &e), 0);
  auto touch = [&](int from, int to) {
    int st;
    for (int i = from; i <= to; i++) {
      Page *p = c.GetPage((uint32_t)i, &st, &e);
      ASSERT_TRUE(p) << i;
      c.Release(p);
    }
  };
  touch(1, 6);
  touch(11, 39);
  uint64_t reads = c.Reads();
  EXPECT_EQ(reads, 6u + 29u);
  touch(1, 6);
  EXPECT_EQ(c.Reads(), reads);  // all six still there

  // A seventh takes the place of a leaf, an eighth that of page 1, the
  // least recently used of them; a leaf then again takes the place of one
  // of them (page 2), which leaves six, and the other leaf stays.
  touch(7, 8);
  touch(12, 12);
  reads = c.Reads();
  touch(3, 8);
  touch(39, 39);
  EXPECT_EQ(c.Reads(), reads);
  touch(1, 2);
  EXPECT_EQ(c.Reads(), reads + 2);
  EXPECT_EQ(c.Buffers(), 8);
  EXPECT_EQ(c.Unlock(&e), 0);
}

// Entries copied out of a page whose new content is not yet written are
// still referred to by its copy in the file: a page they refer to that is
// freed waits for that page too, until it is written.
TEST_F(CacheFixture, FreedPageWaitsForTheOldHolderOfItsEntry) {
  PageCache c(&bt, 8);
  ASSERT_EQ(c.Lock(1, &e), 0);
  int st;
  Page *from = c.GetPage(1, &st, &e);  // rewritten, its entry moved out
  Page *holder = c.GetNewPage(&e);     // where the entry now is
  Page *freed = c.GetPage(2, &st, &e);
  ASSERT_TRUE(from && holder && freed);
  from->Data()[0] = 'x';
  from->SetDirty();
  c.AddHolder(holder, from);
  freed->Data()[0] = 'f';
  freed->SetDirty();
  c.WaitForHolders(freed, holder);
  EXPECT_TRUE(c.Waits(freed, from));

  // Writing the freed page writes the page copied from first; when that
  // write fails, the freed page stays out of the file.
  ::testing::internal::CaptureStderr();
  {
    FaultScope fault(1, FK_FAIL);
    EXPECT_EQ(c.WritePage(freed, 0, &e), 1);
  }
  ::testing::internal::GetCapturedStderr();
  e.Clear();
  EXPECT_EQ(OnDisk(1), 'B');
  EXPECT_EQ(OnDisk(2), 'C');
  ASSERT_EQ(c.WritePage(freed, 0, &e), 0);
  EXPECT_EQ(OnDisk(1), 'x');
  EXPECT_EQ(OnDisk(2), 'f');

  // Once the page copied from is written, its copy in the file no longer
  // refers to the entry: nothing more to wait for.
  Page *again = c.GetPage(0, &st, &e);
  again->SetDirty();
  c.WaitForHolders(again, holder);
  EXPECT_FALSE(c.Waits(again, from));
  for (Page *p : {from, holder, freed, again}) c.Release(p);
  EXPECT_EQ(c.Unlock(&e), 0);
}

TEST_F(CacheFixture, WritesNeedAnExclusiveLock) {
  PageCache c(&bt, 10);
  ASSERT_EQ(c.Lock(0, &e), 0);
  int st;
  Page *a = c.GetPage(1, &st, &e);
  a->SetDirty();
  EXPECT_EQ(c.WritePage(a, 0, &e), 8);
  EXPECT_EQ(c.Flush(0, &e), 8);
  c.Release(a);
  EXPECT_EQ(c.Unlock(&e), 1);
}

}  // namespace
