#include "handler.h"

#include <gtest/gtest.h>

#include <string>

#include "debug.h"

namespace {

std::string Fmt(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

// A handle object that reports its destruction.
struct Obj : LastChance {
  explicit Obj(int *gone) : gone(gone) {}
  ~Obj() override { ++*gone; }
  int *gone;
};

class HandlersTest : public testing::Test {
 protected:
  Obj *Add(const char *name) {
    Obj *o = new Obj(&gone);
    StrRef n(name);
    h.Install(&n, o, &e);
    return o;
  }
  LastChance *Get(const char *name) {
    StrRef n(name);
    return h.Get(&n, &e);
  }
  int Any(const char *name) {
    StrRef n(name);
    return h.AnyErrors(&n);
  }

  int gone = 0;
  Error e;
  Handlers h;
};

TEST_F(HandlersTest, InstallAndGet) {
  Obj *a = Add("a");
  Obj *b = Add("b");
  ASSERT_FALSE(e.Test());
  EXPECT_EQ(Get("a"), a);
  EXPECT_EQ(Get("b"), b);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Get("c"), nullptr);
  EXPECT_EQ(Fmt(e), "c: no such handle!\n");
  EXPECT_EQ(e.GetSeverity(), E_FATAL);
  EXPECT_EQ(Any("c"), 0);
  StrRef c("c");
  EXPECT_EQ(h.Find(&c), nullptr);
}

TEST_F(HandlersTest, FourthHandleFails) {
  Add("a");
  Add("b");
  Add("c");
  ASSERT_FALSE(e.Test());
  Obj *d = Add("d");
  EXPECT_EQ(Fmt(e), "d: too many handles!\n");
  delete d;  // never installed: the table does not own it
  EXPECT_EQ(gone, 1);
}

TEST_F(HandlersTest, ErrorOutlivesObject) {
  Obj *a = Add("a");
  a->SetError();
  delete a;
  EXPECT_NE(Any("a"), 0);
  EXPECT_EQ(Any("a"), 0);

  Obj *b = Add("b");
  Error fail;
  b->SetError(&fail);  // an empty error is no failure
  EXPECT_FALSE(b->IsError());
  delete b;
  EXPECT_EQ(Any("b"), 0);
}

TEST_F(HandlersTest, GetOfDeletedHandle) {
  delete Add("a");
  EXPECT_EQ(Get("a"), nullptr);
  EXPECT_EQ(Fmt(e), "a: deleted handled!\n");
  EXPECT_NE(Any("a"), 0);
  EXPECT_EQ(Any("a"), 0);
}

TEST_F(HandlersTest, DeadEntryReusedUnderNewName) {
  delete Add("a");
  Add("b");
  Obj *c = Add("c");  // takes a's entry: only two entries in use
  Add("d");
  EXPECT_FALSE(e.Test()) << Fmt(e);
  EXPECT_EQ(Get("c"), c);
  StrRef a("a");
  EXPECT_EQ(h.Find(&a), nullptr);
}

TEST_F(HandlersTest, FailureIsNotHandedToAnotherName) {
  // The failure recorded under "a" must stay with "a" while entries are
  // reused: "b" starts clean and "a" still reports its failure.
  Obj *a = Add("a");
  a->SetError();
  delete a;
  Obj *b = Add("b");
  EXPECT_FALSE(e.Test());
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(Any("b"), 0);
  EXPECT_NE(Any("a"), 0);

  // Once collected, the dead entry may serve another name.
  Add("c");
  Add("d");
  EXPECT_FALSE(e.Test()) << Fmt(e);
}

TEST_F(HandlersTest, SameNamePrefersItsOwnEntry) {
  Obj *x = Add("x");
  Add("y");
  Add("z");
  x->SetError();
  delete x;
  Obj *y2 = Add("y2");  // a new entry: "x" holds an unreported failure
  EXPECT_FALSE(e.Test()) << Fmt(e);
  delete y2;
  Obj *x2 = Add("x");
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Get("x"), x2);
  delete x2;
  EXPECT_NE(Any("x"), 0);  // the earlier object's failure is kept
}

// A peer that opens each file under a new handle name: failures pile up
// on record, each under its own name, and never use up the table.
TEST_F(HandlersTest, FailedRecordsDoNotFillTheTable) {
  Obj *keep = Add("keep");
  for (int i = 0; i < 20; i++) {
    std::string n = "file" + std::to_string(i);
    Obj *o = Add(n.c_str());
    ASSERT_FALSE(e.Test()) << i << ": " << Fmt(e);
    if (i % 2 == 0) o->SetError();
    delete o;
  }
  // Still at most three objects at once.
  Add("a");
  Add("b");
  ASSERT_FALSE(e.Test()) << Fmt(e);
  delete Add("c");
  EXPECT_EQ(Fmt(e), "c: too many handles!\n");
  e.Clear();
  for (int i = 0; i < 20; i++) {
    std::string n = "file" + std::to_string(i);
    EXPECT_EQ(Any(n.c_str()) != 0, i % 2 == 0) << n;
  }
  EXPECT_EQ(Get("keep"), keep);
}

TEST_F(HandlersTest, DestructorDeletesLiveObjects) {
  {
    Handlers t;
    Error err;
    StrRef a("a"), b("b");
    t.Install(&a, new Obj(&gone), &err);
    Obj *dead = new Obj(&gone);
    t.Install(&b, dead, &err);
    delete dead;
    EXPECT_EQ(gone, 1);
  }
  EXPECT_EQ(gone, 2);
}

TEST_F(HandlersTest, Traces) {
  zqdebug.SetLevel("handle=1");
  testing::internal::CaptureStdout();
  Obj *a = Add("a");
  Get("a");
  delete a;
  Any("a");
  std::string out = testing::internal::GetCapturedStdout();
  zqdebug.SetLevel(0);
  EXPECT_EQ(out, "set handle a\nget handle a\nfinish handle a\nanyError handle a = 0\n");
}

TEST(ErrHandler, Records) {
  int c = ErrorOf(E_FATAL, 1, 0x21, 0, 0);
  EXPECT_EQ(ErrHandler::TooMany.code, c);
  EXPECT_EQ(ErrHandler::Deleted.code, c);
  EXPECT_EQ(ErrHandler::NoSuch.code, c);
}

}  // namespace
