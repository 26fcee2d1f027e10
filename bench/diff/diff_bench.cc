// Times our line diff against GNU diff on the same two files: 100,000-line
// files differing in 1% and in 30% of their lines. What a user notices is
// the wait for "diff" on a large file.
//
// The two take turns, round after round (ours first, then GNU's first);
// the ratio is the median of the rounds' ratios. Both write their output
// to a file, and the two outputs must be the same, byte for byte.
//
// What each figure includes:
// - ours: reading both files, the diff, and writing the output to a file;
//   in this process.
// - GNU: starting diff (run directly, no shell), the same reading, diff
//   and writing, with its output sent to a file.
//
//   diff_bench [ROUNDS]   (default 5)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diff.h"
#include "error.h"

namespace {

const int kLines = 100000;

std::string RandomLine(std::mt19937 &rng) {
  char buf[64];
  snprintf(buf, sizeof buf, "line %08x %08x some ordinary text %u\n", (unsigned)rng(),
           (unsigned)rng(), (unsigned)(rng() % 1000));
  return buf;
}

void WriteFile(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
}

std::string ReadFile(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  fclose(f);
  return s;
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double TimeOurs(const std::string &a, const std::string &b, const std::string &out) {
  unlink(out.c_str());
  auto t0 = std::chrono::steady_clock::now();
  Error e;
  Diff d;
  d.SetInput(a.c_str(), b.c_str(), "", &e);
  d.SetOutput(out.c_str(), &e);
  d.DiffWithFlags("");
  d.CloseOutput(&e);
  double t = Seconds(t0);
  if (e.Test()) {
    StrBuf msg;
    e.Fmt(&msg);
    fprintf(stderr, "%s", msg.Text());
    exit(1);
  }
  return t;
}

double TimeGnu(const std::string &a, const std::string &b, const std::string &out) {
  auto t0 = std::chrono::steady_clock::now();
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    close(fd);
    execlp("diff", "diff", a.c_str(), b.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t = Seconds(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    fprintf(stderr, "GNU diff failed\n");
    exit(1);
  }
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  if (rounds < 1) {
    fprintf(stderr, "usage: diff_bench [ROUNDS]\n");
    return 2;
  }
  char tmpl[] = "/tmp/diffbenchXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl, a = dir + "/a", b = dir + "/b";
  std::string oursOut = dir + "/ours.out", gnuOut = dir + "/gnu.out";
  std::mt19937 rng(42);

  std::string textA;
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(RandomLine(rng));
  for (const std::string &l : lines) textA += l;
  WriteFile(a, textA);

  printf("%-28s %10s %10s %8s\n", "files (100000 lines)", "ours s", "GNU s", "ratio");
  for (int percent : {1, 30}) {
    std::string textB;
    for (const std::string &l : lines) textB += (int)(rng() % 100) < percent ? RandomLine(rng) : l;
    WriteFile(b, textB);
    std::vector<double> ours, gnu, ratio;
    for (int r = 0; r < rounds; r++) {
      double o, g;
      if (r % 2 == 0) {
        o = TimeOurs(a, b, oursOut);
        g = TimeGnu(a, b, gnuOut);
      } else {
        g = TimeGnu(a, b, gnuOut);
        o = TimeOurs(a, b, oursOut);
      }
      ours.push_back(o);
      gnu.push_back(g);
      ratio.push_back(o / g);
      std::string mine = ReadFile(oursOut), theirs = ReadFile(gnuOut);
      if (mine.empty() || mine != theirs) {
        fprintf(stderr, "%d%% of lines differ: our output (%zu bytes) is not GNU diff's (%zu)\n",
                percent, mine.size(), theirs.size());
        return 1;
      }
    }
    printf("%-28s %10.4f %10.4f %8.2f\n", (std::to_string(percent) + "% of lines differ").c_str(),
           Median(ours), Median(gnu), Median(ratio));
  }
  unlink(a.c_str());
  unlink(b.c_str());
  unlink(oursOut.c_str());
  unlink(gnuOut.c_str());
  rmdir(dir.c_str());
  printf(
      "(medians of %d rounds; ratio = ours / GNU diff, round by round, below 1 is faster;\n"
      " the two outputs are the same, byte for byte)\n",
      rounds);
  return 0;
}
