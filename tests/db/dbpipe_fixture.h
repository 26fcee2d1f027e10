// Shared by the query pipe tests: catalogue tables in a fresh directory,
// and helpers that drain a pipe into text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbpipe.h"
#include "dbrows.h"
#include "dbtable.h"
#include "dbtables.h"

inline std::string Msg(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

// The listed columns of a record, joined by '#' (ints in decimal).
inline std::string Show(const DbRecord *s, const void *rec, const char *cols) {
  std::string out;
  std::string list = cols;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const DbField *f = s->FindField(list.substr(at, comma - at).c_str());
    if (at) out += '#';
    out += f->IsString() ? std::string(f->GetData(rec)) : std::to_string(f->GetInt(rec));
    at = comma + 1;
  }
  return out;
}

// Reads the pipe to its end (at most `limit` records).
inline std::vector<std::string> Drain(DbPipe *p, const char *cols, Error *e, int limit = 1000) {
  std::vector<std::string> out;
  void *rec = p->Schema()->NewRecord();
  while ((int)out.size() < limit && p->Get(rec, e)) out.push_back(Show(p->Schema(), rec, cols));
  p->Schema()->FreeRecord(rec);
  return out;
}

typedef std::vector<std::string> Rows;

// Each test runs in a fresh directory holding its tables.
class PipeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    char tmpl[] = "/tmp/dbpipe.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    for (DbTable *t : tables) {
      Error e;
      t->Lock(0, &e);
      delete t;
    }
    tables.clear();
    ASSERT_EQ(chdir(home.c_str()), 0);
    std::string rm = "rm -rf " + dir;
    ASSERT_EQ(system(rm.c_str()), 0);
  }

  // A catalogue table, write-locked, without journal.
  DbTable *Table(int n) {
    Error e;
    DbTable *t = new DbTable(&dbTables()[n], nullptr, &e);
    EXPECT_FALSE(e.Test()) << Msg(e);
    t->Lock(2, &e);
    EXPECT_FALSE(e.Test()) << Msg(e);
    tables.push_back(t);
    return t;
  }
  void Put(DbTable *t, void *row) {
    Error e;
    t->Put(row, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }

  // db.have with rows client file -> depot file, revision 1.
  DbTable *Have(const std::vector<std::string> &cfiles) {
    DbTable *t = Table(DBT_HAVE);
    for (const std::string &c : cfiles) {
      DmrHave h;
      h.HAcfile.Set(c.c_str());
      h.HAdfile.Set(("//depot/" + c.substr(2)).c_str());
      h.HArev = 1;
      Put(t, &h);
    }
    return t;
  }
  // db.rev with rows "file#rev" (change = rev * 10).
  DbTable *Rev(const std::vector<std::string> &revs) {
    DbTable *t = Table(DBT_REV);
    for (const std::string &r : revs) {
      size_t hash = r.find('#');
      DmrRev v;
      v.REdfile.Set(r.substr(0, hash).c_str());
      v.RErev = atoi(r.c_str() + hash + 1);
      v.REchange = v.RErev * 10;
      Put(t, &v);
    }
    return t;
  }

  std::string home, dir;
  std::vector<DbTable *> tables;
};
