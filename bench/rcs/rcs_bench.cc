// Our librarian against GNU RCS on the same archives in one run, three measures:
//   1. checkout of the oldest of 1,000 revisions of a 5,000-line file,
//      and one more check-in into that archive;
//   2. the metadata dump (zqd -m) of 1,000 small archives against their
//      log (rcs rlog), the nearest thing GNU RCS has: it reads and parses
//      every archive and prints the history of each;
//   3. the dump of one archive with a trunk of 40,000 to 320,000
//      revisions, where the time a revision takes must not grow.
// GNU RCS runs as its "rcs" binary started directly (the co, ci and rlog
// commands are shell scripts around it); its figures include starting
// that process, as the dump's include starting zqd. Each round runs both sides, one
// after the other, in turn; the figures are medians over the rounds and the
// ratio is the median of the rounds' ratios. Both sides' outputs are
// compared, not only their sizes.
//
// What a user notices: checkouts and check-ins are every sync and submit;
// the dump is how a converted history is loaded, archive by archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "lbr.h"

#ifndef ZQD_PATH
#define ZQD_PATH "zqd"
#endif

namespace {

const char *const kRcs = "/usr/bin/rcs";
const int kRounds = 7;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Die(const char *what) {
  fprintf(stderr, "rcs_bench: %s\n", what);
  exit(1);
}

void Die(const Error &e, const char *what) {
  StrBuf b;
  e.Fmt(&b);
  fprintf(stderr, "rcs_bench: %s: %s", what, b.Text());
  exit(1);
}

// Starts the program (no shell) in dir with standard output on out and
// standard error on err, waits for it and gives the wall time from fork to
// its end. A failing program ends the bench.
double Run(const std::vector<std::string> &args, const std::string &out,
           const std::string &err = "/dev/null", const std::string &dir = ".") {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  double t = Now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st;
  if (waitpid(pid, &st, 0) != pid) Die("waitpid");
  t = Now() - t;
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    fprintf(stderr, "rcs_bench: %s failed (status %d)\n", args[0].c_str(), st);
    exit(1);
  }
  return t;
}

std::string Slurp(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) Die(("cannot read " + path).c_str());
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void Spit(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
    Die(("cannot write " + path).c_str());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times of both sides per round, ours first.
struct Rounds {
  std::vector<double> ours, peer, ratio;
  void Add(double o, double p) {
    ours.push_back(o);
    peer.push_back(p);
    ratio.push_back(o / p);
  }
  void Print(const char *what, const char *peerName) const {
    printf("%s: ours %.2f ms, %s %.2f ms, ratio %.2f (median of %zu rounds)\n", what,
           Median(ours) * 1e3, peerName, Median(peer) * 1e3, Median(ratio), ratio.size());
  }
};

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

std::string CheckOut(const char *file, const char *rev) {
  Error e;
  Lbr *l = Lbr::Create(0, StrRef(file), StrRef(rev), &e);
  l->Open(0, &e);
  char buf[65536];
  std::string s;
  int n;
  while ((n = l->Read(buf, sizeof buf, &e)) > 0) s.append(buf, (size_t)n);
  l->Close(&e);
  delete l;
  if (e.Test()) Die(e, "checkout");
  return s;
}

// GNU's checkout of one revision, as it would write the file.
std::string GnuCheckOut(const std::string &archive, const std::string &rev) {
  Run({kRcs, "co", "-q", "-ko", "-p" + rev, archive}, "gnu.co");
  return Slurp("gnu.co");
}

// Measure 1, on one archive of 1,000 revisions.
void CheckoutAndCheckin() {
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
  struct stat st;
  printf("setup: 1000 check-ins in %.1f s; archive %ld bytes\n", Now() - t0,
         stat("a,v", &st) == 0 ? (long)st.st_size : -1L);

  // GNU's figures include starting a process; ours are calls in this one.
  // The start alone, for reading the ratios:
  Spit("tiny", "x\n");
  Run({kRcs, "ci", "-q", "-t-tiny", "-mtiny", "tiny"}, "/dev/null");
  std::vector<double> start;
  for (int i = 0; i < kRounds; i++)
    start.push_back(Run({kRcs, "co", "-q", "-p", "tiny,v"}, "gnu.co"));
  printf("GNU process start with a one-line checkout: %.2f ms\n", Median(start) * 1e3);

  Rounds co;
  for (int i = 0; i < kRounds; i++) {
    double a = Now();
    std::string ours = CheckOut("a", "1.1");
    double o = Now() - a;
    double p = Run({kRcs, "co", "-q", "-ko", "-p1.1", "a,v"}, "gnu.co");
    if (ours != oldest || Slurp("gnu.co") != oldest) Die("checkouts of 1.1 differ");
    co.Add(o, p);
  }
  co.Print("checkout 1.1", "GNU rcs co -p");

  std::string next = join() + "one more line\n";
  Spit("next.txt", next);
  Spit("base,v", Slurp("a,v"));
  Rounds ci;
  for (int i = 0; i < kRounds; i++) {
    Spit("a,v", Slurp("base,v"));
    double a = Now();
    CheckIn("a", "1.1001", next);
    double o = Now() - a;
    if (mkdir("g", 0700) != 0) Die("mkdir g");
    Spit("g/a,v", Slurp("base,v"));
    Spit("g/a", next);
    double p =
        Run({kRcs, "ci", "-q", "-f", "-r1.1001", "-mone more", "a"}, "/dev/null", "/dev/null", "g");
    // Both archives give the new text and still the oldest, each through
    // the other's reader as well.
    if (CheckOut("a", "1.1001") != next || GnuCheckOut("a,v", "1.1001") != next ||
        GnuCheckOut("g/a,v", "1.1001") != next || CheckOut("g/a", "1.1001") != next ||
        CheckOut("g/a", "1.1") != oldest || GnuCheckOut("a,v", "1.1") != oldest)
      Die("check-ins of 1.1001 differ");
    unlink("g/a,v");
    unlink("g/a");
    rmdir("g");
    ci.Add(o, p);
  }
  ci.Print("checkin 1.1001", "GNU rcs ci");
}

// An RCS date: four-digit years from 2000, two before.
std::string RcsDate(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  if (tm.tm_year >= 100)
    strftime(buf, sizeof buf, "%Y.%m.%d.%H.%M.%S", &tm);
  else
    strftime(buf, sizeof buf, "%y.%m.%d.%H.%M.%S", &tm);
  return buf;
}

std::string Quote(const std::string &s) {
  std::string q = "@";
  for (char c : s) q += c == '@' ? "@@" : std::string(1, c);
  return q + "@";
}

// A small archive as a converted history has them: a few trunk revisions,
// now and then a dead one, a label, a branch with a symbol.
std::string SmallArchive(std::mt19937 &rng, int index) {
  static const char *words[] = {"fix",     "the",    "build", "add",   "tests",
                                "for",     "parser", "@home", "merge", "from",
                                "release", "branch", "tidy",  "docs",  "speed"};
  static const char *authors[] = {"al", "bob", "carol", "dave"};
  auto log = [&] {
    std::string s;
    for (int n = 1 + (int)(rng() % 3); n > 0; n--) {
      for (int w = 1 + (int)(rng() % 8); w > 0; w--) s += std::string(words[rng() % 15]) + " ";
      s.back() = '\n';
    }
    return s;
  };
  int trunk = 1 + (int)(rng() % 9);
  int branchAt = trunk > 1 && rng() % 3 == 0 ? 1 + (int)(rng() % (unsigned)(trunk - 1)) : 0;
  int branchLen = branchAt ? 1 + (int)(rng() % 3) : 0;
  int label = 1 + (int)(rng() % (unsigned)trunk);
  time_t base = (rng() % 4 ? 978307200 : 852076800) + (time_t)index * 3600;

  struct Rev {
    std::string name, date, author, state, branches, next, log, text;
  };
  std::vector<Rev> revs;
  std::string head;
  int lines = 20 + (int)(rng() % 150);
  for (int k = 0; k < lines; k++)
    head += "line " + std::to_string(k) + " of archive " + std::to_string(index) + "\n";
  for (int k = trunk; k >= 1; k--) {
    Rev r;
    r.name = "1." + std::to_string(k);
    r.date = RcsDate(base + k * 60);
    r.author = authors[rng() % 4];
    r.state = k < trunk && rng() % 10 == 0 ? "dead" : "Exp";
    if (k == branchAt) r.branches = "1." + std::to_string(k) + ".2.1";
    r.next = k > 1 ? "1." + std::to_string(k - 1) : "";
    r.log = log();
    r.text = k == trunk ? head : "d1 1\na1 1\nline 0 before " + std::to_string(k + 1) + "\n";
    revs.push_back(r);
  }
  for (int k = 1; k <= branchLen; k++) {
    Rev r;
    std::string b = "1." + std::to_string(branchAt) + ".2.";
    r.name = b + std::to_string(k);
    r.date = RcsDate(base + 86400 + k * 60);
    r.author = authors[rng() % 4];
    r.state = "Exp";
    r.next = k < branchLen ? b + std::to_string(k + 1) : "";
    r.log = log();
    r.text = "d2 1\na2 1\nbranch line " + std::to_string(k) + "\n";
    revs.push_back(r);
  }

  std::string s = "head\t1." + std::to_string(trunk) + ";\naccess;\nsymbols";
  if (branchAt) s += "\n\tB" + std::to_string(index) + ":1." + std::to_string(branchAt) + ".0.2";
  s += "\n\tREL" + std::to_string(index) + ":1." + std::to_string(label) + ";\n";
  s += "locks; strict;\ncomment\t@# @;\n\n";
  for (const Rev &r : revs)
    s += "\n" + r.name + "\ndate\t" + r.date + ";\tauthor " + r.author + ";\tstate " + r.state +
         ";\nbranches" + (r.branches.empty() ? "" : "\n\t" + r.branches) + ";\nnext\t" + r.next +
         ";\n";
  s += "\n\ndesc\n@@\n";
  for (const Rev &r : revs)
    s += "\n\n" + r.name + "\nlog\n" + Quote(r.log) + "\ntext\n" + Quote(r.text) + "\n";
  return s;
}

// What both sides say of one revision.
struct Told {
  std::string date, author, log;
  int dead;
  bool operator==(const Told &o) const {
    return date == o.date && author == o.author && log == o.log && dead == o.dead;
  }
  bool operator!=(const Told &o) const { return !(*this == o); }
};
typedef std::map<std::pair<std::string, std::string>, Told> History;  // (file, rev)

// The log printout: per file "RCS file: f,v", then per revision a
// separator, "revision r", "date: ...;  author: a;  state: s;...", maybe a
// "branches:" line, and the log with a newline added when it lacks one.
History ReadLog(const std::string &text) {
  static const std::string sep = "----------------------------\n";
  static const std::string end =
      "=============================================================================\n";
  History h;
  std::string file;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    std::string line = text.substr(p, nl - p);
    p = nl + 1;
    if (!line.compare(0, 10, "RCS file: ")) file = line.substr(10, line.size() - 12);
    if (line + "\n" != sep) continue;
    // One revision.
    nl = text.find('\n', p);
    std::string rev = text.substr(p + 9, nl - p - 9);
    p = nl + 1;
    nl = text.find('\n', p);
    std::string info = text.substr(p, nl - p);
    p = nl + 1;
    Told t;
    t.date = info.substr(6, 19);
    size_t a = info.find("author: ") + 8;
    t.author = info.substr(a, info.find(';', a) - a);
    t.dead = info.find("state: dead;") != std::string::npos;
    if (!text.compare(p, 10, "branches: ")) p = text.find('\n', p) + 1;
    size_t stop = std::min(text.find("\n" + sep, p - 1), text.find("\n" + end, p - 1)) + 1;
    t.log = text.substr(p, stop - p);
    p = stop;
    h[{file, rev}] = t;
  }
  return h;
}

// The dump: records of "@"-quoted fields and numbers. A revision's "rev"
// record follows its "change" record, which holds the log as stored.
History ReadDump(const std::string &text) {
  History h;
  std::vector<std::string> rec, change;
  size_t p = 0;
  while (p < text.size()) {
    char c = text[p];
    if (c == ' ') {
      p++;
    } else if (c == '@') {
      std::string f;
      for (p++; p < text.size(); p++) {
        if (text[p] == '@' && (p + 1 >= text.size() || text[p + 1] != '@')) break;
        if (text[p] == '@') p++;
        f += text[p];
      }
      p++;
      rec.push_back(f);
    } else if (c == '\n') {
      p++;
      if (rec[0] == "change") change = rec;
      // A branch point is told once more as revision 1 of its branch.
      // Fields of "rev": path, number, newest, action, time, archive path,
      // revision, checksum, author.
      if (rec[0] == "rev" && rec[4] != "3") {
        Told t;
        time_t when = atol(rec[5].c_str());
        // The dump read the date as local time.
        struct tm tm;
        localtime_r(&when, &tm);
        char buf[32];
        strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
        t.date = buf;
        t.author = rec[9];
        t.log = change[4];
        if (t.log.empty() || t.log.back() != '\n') t.log += "\n";
        t.dead = rec[4] == "2";
        h[{rec[6].substr(strlen("//depot/IMPORT/")), rec[7]}] = t;
      }
      rec.clear();
    } else {
      size_t e = text.find_first_of(" \n", p);
      rec.push_back(text.substr(p, e - p));
      p = e;
    }
  }
  return h;
}

// Measure 2: 1,000 archives, dumped by zqd -m and logged by rcs rlog.
void MetadataDump() {
  const int kArchives = 1000;
  if (mkdir("m", 0700) != 0) Die("mkdir m");
  std::mt19937 rng(7);
  std::vector<std::string> names;
  long bytes = 0;
  for (int i = 0; i < kArchives; i++) {
    std::string name = "f" + std::to_string(i) + ".c";
    std::string text = SmallArchive(rng, i);
    bytes += (long)text.size();
    Spit("m/" + name + ",v", text);
    names.push_back(name + ",v");
  }
  std::vector<std::string> ours = {ZQD_PATH, "-r", ".", "-m"}, gnu = {kRcs, "rlog"};
  ours.insert(ours.end(), names.begin(), names.end());
  gnu.insert(gnu.end(), names.begin(), names.end());

  // As a server runs: no TZ, the zone from the system's zone file.
  unsetenv("TZ");
  tzset();
  // Short runs: more rounds to steady the median.
  Rounds dump;
  for (int i = 0; i < 3 * kRounds; i++) {
    double o = Run(ours, "../ours.out", "../ours.err", "m");
    double p = Run(gnu, "../gnu.out", "../gnu.err", "m");
    dump.Add(o, p);
  }
  std::string ourText = Slurp("ours.out"), gnuText = Slurp("gnu.out");
  if (!Slurp("ours.err").empty()) Die(("zqd -m: " + Slurp("ours.err")).c_str());
  History a = ReadDump(ourText), b = ReadLog(gnuText);
  if (a.size() != b.size()) Die("the dump and the log tell different numbers of revisions");
  for (const auto &r : b) {
    auto f = a.find(r.first);
    if (f == a.end() || f->second != r.second)
      Die(("the dump and the log differ on " + r.first.first + " " + r.first.second).c_str());
  }
  printf(
      "metadata dump: %d archives of %ld bytes, %zu revisions told alike by both; output "
      "ours %zu bytes, GNU %zu bytes\n",
      kArchives, bytes, a.size(), ourText.size(), gnuText.size());
  dump.Print("zqd -m over 1000 archives (a process)", "GNU rcs rlog (a process)");
  setenv("TZ", "UTC", 1);
  tzset();
}

// A trunk of n revisions and nothing else.
std::string LongTrunk(int n) {
  std::string s = "head\t1." + std::to_string(n) + ";\naccess;\nsymbols;\nlocks; strict;\n";
  s += "comment\t@# @;\n\n";
  for (int k = n; k >= 1; k--)
    s += "\n1." + std::to_string(k) + "\ndate\t" + RcsDate(978307200 + k) +
         ";\tauthor bob;\tstate Exp;\nbranches;\nnext\t" +
         (k > 1 ? "1." + std::to_string(k - 1) : std::string()) + ";\n";
  s += "\n\ndesc\n@@\n";
  for (int k = n; k >= 1; k--)
    s += "\n\n1." + std::to_string(k) + "\nlog\n@change " + std::to_string(k) + "\n@\ntext\n@" +
         (k == n ? "hello\n" : "") + "@\n";
  return s;
}

// What a long trunk's history says, as both sides must tell it.
History LongTrunkHistory(int n) {
  History h;
  for (int k = 1; k <= n; k++) {
    time_t t = 978307200 + k;
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    h[{"long", "1." + std::to_string(k)}] =
        Told{buf, "bob", "change " + std::to_string(k) + "\n", 0};
  }
  return h;
}

// Measure 3: one archive with a long trunk; our time per revision stays the
// same as the trunk grows. GNU's grows with the trunk, so it runs once and
// on the shorter trunks only.
void LongTrunks() {
  mkdir("m", 0700);
  for (int n : {40000, 80000, 160000, 320000}) {
    Spit("m/long,v", LongTrunk(n));
    History want = LongTrunkHistory(n);
    std::vector<double> ours;
    for (int i = 0; i < 3; i++)
      ours.push_back(Run({ZQD_PATH, "-r", ".", "-m", "long,v"}, "../ours.out", "../ours.err", "m"));
    if (ReadDump(Slurp("ours.out")) != want) Die("the dump of a long trunk is wrong");
    printf("trunk of %d revisions: zqd -m %.1f ms, %.2f us a revision", n, Median(ours) * 1e3,
           Median(ours) * 1e6 / n);
    if (n <= 80000) {
      double p = Run({kRcs, "rlog", "long,v"}, "../gnu.out", "/dev/null", "m");
      if (ReadLog(Slurp("gnu.out")) != want) Die("the log of a long trunk is wrong");
      printf("; GNU rcs rlog %.1f ms, %.2f us a revision", p * 1e3, p * 1e6 / n);
    }
    printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  char tmpl[] = "/tmp/rcsbench.XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("TZ", "UTC", 1);
  unsetenv("ZQROOT");
  unsetenv("ZQDEBUG");
  unsetenv("RCSINIT");

  // One part alone when its number is given.
  const char *part = argc > 1 ? argv[1] : "";
  if (!*part || !strcmp(part, "1")) CheckoutAndCheckin();
  if (!*part || !strcmp(part, "2")) MetadataDump();
  if (!*part || !strcmp(part, "3")) LongTrunks();

  std::string rm = "rm -rf '" + std::string(tmpl) + "'";
  return system(rm.c_str()) == 0 ? 0 : 1;
}
