// Small helpers shared by the unit tests: a scratch directory removed with
// its contents, whole-file reads and writes, running a shell command, and
// an error's text.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error.h"

namespace testutil {

// The formatted text of an error's messages.
inline std::string ErrText(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return std::string(b.Text(), b.Length());
}

// The bytes of a file, or "<missing>" when it cannot be opened.
inline std::string Slurp(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// The lines of a text, each with its newline; a last line may lack one.
inline std::vector<std::string> Lines(const std::string &s) {
  std::vector<std::string> v;
  size_t p = 0;
  while (p < s.size()) {
    size_t q = s.find('\n', p);
    q = q == std::string::npos ? s.size() : q + 1;
    v.push_back(s.substr(p, q - p));
    p = q;
  }
  return v;
}

// Replaces a file's content; `mode` (when not 0) is then set exactly.
inline void Spit(const std::string &path, const std::string &data, mode_t mode = 0) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size()) << path;
  ASSERT_EQ(fclose(f), 0) << path;
  if (mode) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
}

// Standard output of a shell command; its exit status in `status` when
// given, else a status other than 0 fails the test.
inline std::string Shell(const std::string &cmd, int *status = nullptr) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status)
    *status = st;
  else
    EXPECT_EQ(st, 0) << cmd;
  return out;
}

// Removes a tree without following links, read-only directories in it
// too; a missing tree is no error.
inline void RemoveTree(const std::string &path) {
  auto open = [](const char *p, const struct stat *st, int flag, struct FTW *) {
    if (flag == FTW_D || flag == FTW_DNR) chmod(p, st->st_mode | S_IRWXU);
    return 0;
  };
  auto one = [](const char *p, const struct stat *, int, struct FTW *) {
    remove(p);
    return 0;
  };
  nftw(path.c_str(), open, 16, FTW_PHYS);
  nftw(path.c_str(), one, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory under /tmp, removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zqtest.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
    EXPECT_FALSE(path.empty()) << "mkdtemp";
  }
  ~TempDir() {
    if (!path.empty()) RemoveTree(path);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &Path() const { return path; }
  // The path of `name` inside the directory.
  std::string P(const std::string &name) const { return path + "/" + name; }

 private:
  std::string path;
};

// A test with its own scratch directory: `dir` is its path, P(name) a path
// inside it.
class TempDirTest : public ::testing::Test {
 protected:
  std::string P(const std::string &name) const { return tmp.P(name); }

  TempDir tmp;
  const std::string dir = tmp.Path();
};

}  // namespace testutil
