// Helpers of the librarian tests: a scratch server root to work in,
// writing and reading revisions, and running the GNU RCS tools.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "error.h"
#include "lbr.h"
#include "testutil.h"

using testutil::ErrText;

// Runs a shell command; answers its standard output and sets *status.
inline std::string Shell(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

using testutil::Slurp;
using testutil::Spit;

inline bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// Each test runs in a fresh directory, which stands for the server root.
class LbrRoot : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    old = cwd;
    ASSERT_EQ(0, chdir(dir.c_str()));
  }
  // Back out of the directory before it goes.
  void TearDown() override { EXPECT_EQ(0, chdir(old.c_str())); }

  // Writes content as a revision and checks it in; answers the error text.
  std::string Put(int type, const std::string &file, const std::string &rev,
                  const std::string &content) {
    Error e;
    Lbr *l = Lbr::Create(type, StrRef(file.c_str()), StrRef(rev.c_str()), &e);
    if (!l) return ErrText(e);
    l->Open(1, &e);
    for (size_t i = 0; i < content.size() && !e.Test(); i += 4096) {
      size_t n = content.size() - i < 4096 ? content.size() - i : 4096;
      l->Write(content.data() + i, (int)n, &e);
    }
    if (!e.Test()) l->Close(&e);
    if (!e.Test()) l->CheckIn(&e);
    delete l;
    return ErrText(e);
  }

  // Reads a revision back with reads of `chunk` bytes.
  std::string Get(int type, const std::string &file, const std::string &rev, Error *e,
                  int chunk = 4096) {
    std::string out;
    Lbr *l = Lbr::Create(type, StrRef(file.c_str()), StrRef(rev.c_str()), e);
    if (!l) return out;
    l->Open(0, e);
    std::string buf((size_t)chunk, 0);
    int n;
    while (!e->Test() && (n = l->Read(&buf[0], chunk, e)) > 0) out.append(buf.data(), (size_t)n);
    Error e2;
    l->Close(e->Test() ? &e2 : e);
    delete l;
    return out;
  }

  std::string old;
};
