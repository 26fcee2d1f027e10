// Times our line diff against GNU diff on the same two files, in one run:
// 100,000-line files differing in 1% and in 30% of their lines. What a
// user notices is the wait for "diff" on a large file.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "diff.h"
#include "error.h"

namespace {

const int kLines = 100000;
const int kRounds = 5;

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

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double TimeOurs(const std::string &a, const std::string &b) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    Error e;
    Diff d;
    d.SetInput(a.c_str(), b.c_str(), "", &e);
    d.SetOutput("/dev/null", &e);
    d.DiffWithFlags("");
    d.CloseOutput(&e);
    double t = Seconds(t0);
    if (e.Test()) {
      StrBuf msg;
      e.Fmt(&msg);
      fprintf(stderr, "%s", msg.Text());
      exit(1);
    }
    if (t < best) best = t;
  }
  return best;
}

double TimeGnu(const std::string &a, const std::string &b) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(127);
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
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/diffbenchXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl, a = dir + "/a", b = dir + "/b";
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
    double ours = TimeOurs(a, b), gnu = TimeGnu(a, b);
    printf("%-28s %10.4f %10.4f %8.2f\n", (std::to_string(percent) + "% of lines differ").c_str(),
           ours, gnu, ours / gnu);
  }
  unlink(a.c_str());
  unlink(b.c_str());
  rmdir(dir.c_str());
  printf("(best of %d runs each; ratio = ours / GNU diff, below 1 is faster)\n", kRounds);
  return 0;
}
