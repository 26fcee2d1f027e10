// Checkout of the oldest of 1,000 revisions of a 5,000-line file, and one
// more check-in, by our librarian and by GNU RCS (co -p, ci) on the same
// archive in the same run. Prints the times and our time over GNU's.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "lbr.h"

namespace {

double Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

int Sh(const std::string &cmd) {
  return system(cmd.c_str());
}

void Die(const Error &e, const char *what) {
  StrBuf b;
  e.Fmt(&b);
  fprintf(stderr, "%s: %s", what, b.Text());
  exit(1);
}

void CheckIn(const char *file, const std::string &rev, const std::string &text) {
  Error e;
  Lbr *l = Lbr::Create(0, StrRef(file), StrRef(rev.c_str()), &e);
  l->Open(1, &e);
  l->Write(text.data(), (int)text.size(), &e);
  l->Close(&e);
  l->CheckIn(&e);
  delete l;
  if (e.Test()) Die(e, "checkin");
}

size_t CheckOut(const char *file, const char *rev) {
  Error e;
  Lbr *l = Lbr::Create(0, StrRef(file), StrRef(rev), &e);
  l->Open(0, &e);
  char buf[65536];
  size_t total = 0;
  int n;
  while ((n = l->Read(buf, sizeof buf, &e)) > 0) total += (size_t)n;
  l->Close(&e);
  delete l;
  if (e.Test()) Die(e, "checkout");
  return total;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/rcsbench.XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  setenv("TZ", "UTC", 1);

  // 5,000 lines, then 999 revisions of a few random line edits each.
  std::mt19937 rng(42);
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; i++)
    lines.push_back("line " + std::to_string(i) + " of the benchmark file, with some words\n");
  auto join = [&] {
    std::string s;
    for (auto &l : lines) s += l;
    return s;
  };
  std::string oldest = join();
  double t0 = Now();
  CheckIn("a", "1.1", oldest);
  for (int r = 2; r <= 1000; r++) {
    for (int k = 0; k < 3; k++) {
      size_t at = rng() % lines.size();
      switch (rng() % 3) {
        case 0:
          lines[at] = "changed in " + std::to_string(r) + "\n";
          break;
        case 1:
          lines.insert(lines.begin() + (long)at, "added in " + std::to_string(r) + "\n");
          break;
        default:
          if (lines.size() > 4000) lines.erase(lines.begin() + (long)at);
      }
    }
    CheckIn("a", "1." + std::to_string(r), join());
  }
  printf("setup: 1000 check-ins in %.1f s; archive %ld bytes\n", Now() - t0, [] {
    struct stat st;
    return stat("a,v", &st) == 0 ? (long)st.st_size : -1L;
  }());

  const int kRuns = 5;
  double ours = 1e9, gnu = 1e9;
  for (int i = 0; i < kRuns; i++) {
    double a = Now();
    size_t n = CheckOut("a", "1.1");
    double b = Now();
    if (n != oldest.size()) {
      fprintf(stderr, "checkout size %zu, want %zu\n", n, oldest.size());
      return 1;
    }
    if (b - a < ours) ours = b - a;
    a = Now();
    if (Sh("co -q -ko -p -r1.1 a,v > gnu.out") != 0) return 1;
    b = Now();
    if (b - a < gnu) gnu = b - a;
  }
  printf("checkout 1.1: ours %.2f ms, GNU co -p %.2f ms, ratio %.2f\n", ours * 1e3, gnu * 1e3,
         ours / gnu);

  std::string next = join() + "one more line\n";
  FILE *f = fopen("next.txt", "wb");
  fwrite(next.data(), 1, next.size(), f);
  fclose(f);
  Sh("cp a,v base,v");
  double ci = 1e9, gci = 1e9;
  for (int i = 0; i < kRuns; i++) {
    Sh("cp base,v a,v");
    double a = Now();
    CheckIn("a", "1.1001", next);
    double b = Now();
    if (b - a < ci) ci = b - a;
    Sh("mkdir -p g && cp base,v g/a,v && cp next.txt g/a && chmod u+w g/a,v");
    a = Now();
    if (Sh("cd g && ci -q -f -r1.1001 -m'one more' a 2>/dev/null") != 0) return 1;
    b = Now();
    if (b - a < gci) gci = b - a;
    Sh("rm -rf g");
  }
  printf("checkin 1.1001: ours %.2f ms, GNU ci %.2f ms, ratio %.2f\n", ci * 1e3, gci * 1e3,
         ci / gci);
  Sh("rm -rf " + std::string(tmpl));
  return 0;
}
