// Replay of a journal of db.rev rows into an empty root and a checkpoint of
// the result, beside Berkeley DB 5.3's db_load and db_dump loading and
// dumping the same keys and values with the same cache size.
//
// The two sides take turns, round after round (ours first, then theirs
// first), each round into a fresh root; ratios are medians of the rounds'.
// After the first round both sides' results are compared with what went
// in: the rows of our db.rev and of db_dump's output with the packed rows
// made for both, and our checkpoint's records with the journal's.
//
// What each figure includes:
// - replay: reading and parsing the journal, opening every table, the
//   puts, and the sync of the tables written at the end; in this process.
// - db_load: starting the program (run directly, no shell), reading its
//   printable input, the puts, and its close, which writes the file and
//   syncs it.
// - checkpoint: reading every table and writing the checkpoint to a new
//   file, synced and renamed into place; in this process.
// - db_dump: starting the program, reading the table and printing it to a
//   file, with no sync.
//
// Usage: replay_bench [ records [ rounds ] ]   (default 1000000, 3)

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "btree.h"
#include "dbjournal.h"
#include "dbrows.h"
#include "dbtables.h"
#include "dbtableset.h"

static double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void Fail(const char *what, Error &e) {
  StrBuf b;
  e.Fmt(&b);
  fprintf(stderr, "%s: %s", what, b.Text());
  exit(1);
}

// Appends bytes in db_load's printable form: printable characters as they
// are, a backslash doubled, anything else as a backslash and two hex digits.
static void Printable(std::string &out, const char *p, int n) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += (char)c;
    } else {
      out += '\\';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

typedef std::vector<std::pair<std::string, std::string>> Rows;

// Undoes Printable.
static std::string Unprintable(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
    } else if (s[i + 1] == '\\') {
      out += '\\';
      i++;
    } else if (i + 2 < s.size()) {
      out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
      i += 2;
    }
  }
  return out;
}

static std::vector<std::string> Lines(const std::string &path) {
  std::vector<std::string> lines;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return lines;
  std::string cur;
  int c;
  while ((c = getc(f)) != EOF) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += (char)c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  fclose(f);
  return lines;
}

// The pairs of a db_dump printable output.
static Rows DumpRows(const std::string &path) {
  Rows rows;
  std::vector<std::string> lines = Lines(path);
  size_t i = 0;
  while (i < lines.size() && lines[i] != "HEADER=END") i++;
  for (i++; i + 1 < lines.size() && lines[i] != "DATA=END"; i += 2)
    rows.emplace_back(Unprintable(lines[i].substr(1)), Unprintable(lines[i + 1].substr(1)));
  return rows;
}

// The pairs of one of our table files, read straight through the tree.
static Rows TableRows(const std::string &path) {
  Rows rows;
  Error e;
  BTree t(path.c_str(), O_RDONLY, 0, 409600, 4096, 1, &e);
  BTDBT k(BTDBT::BytesCompare), v;
  if (t.Lock(0, &e)) Fail("table", e);
  BTreeScan *s = t.NewCursor(&e);
  s->First();
  while (!s->AtEnd() && !s->Next(k, v, &e))
    rows.emplace_back(std::string(k.Text(), (size_t)k.Size()),
                      std::string(v.Text(), (size_t)v.Size()));
  t.FreeCursor(s, &e);
  t.Unlock(&e);
  if (e.Test()) Fail("table", e);
  return rows;
}

// Runs a program (no shell) and waits for it; its exit status, or -1.
static int Run(const std::vector<std::string> &args) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) < 0) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

static int RemoveOne(const char *p, const struct stat *, int, struct FTW *) {
  return remove(p);
}
static void RemoveTree(const std::string &dir) {
  nftw(dir.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

static double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv) {
  int records = argc > 1 ? atoi(argv[1]) : 1000000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (records < 1 || rounds < 1) {
    fprintf(stderr, "usage: replay_bench [ records [ rounds ] ]\n");
    return 2;
  }
  const int kRevs = 4;
  const int kCache = 409600;  // the tables' cache: 100 pages of 4096 bytes

  char tmpl[] = "/tmp/replaybench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;

  // The journal, and db_load's input holding the same packed rows.
  const DbTableDesc &rev = dbTables()[DBT_REV];
  const DbRecord *s = rev.Current();
  Error e;
  Rows packed;
  {
    DbJournalFile j(FST_TEXT);
    j.SetName((dir + "/journal").c_str());
    j.Open(FOM_WRITE, &e);
    FILE *load = fopen((dir + "/load.txt").c_str(), "w");
    fprintf(load, "VERSION=3\nformat=print\ntype=btree\nHEADER=END\n");
    DmrRev r;
    std::string line;
    for (int i = 0; i < records && !e.Test(); i++) {
      char path[64];
      snprintf(path, sizeof path, "//depot/main/dir%03d/file%07d.c", i / kRevs % 997, i / kRevs);
      r.REdfile.Set(path);
      r.RErev = i % kRevs + 1;
      r.REtype = 0;
      r.REaction = r.RErev == 1 ? 0 : 1;
      r.REchange = i + 1;
      r.REdate = 980000000 + i;
      r.REmodtime = r.REdate;
      for (int b = 0; b < 16; b++) r.REdigest[b] = (unsigned char)(i * 31 + b * 7);
      r.REafile.Set(path);
      char arev[16];
      snprintf(arev, sizeof arev, "1.%d", r.RErev);
      r.REarev.Set(arev);
      r.REatype = 0;
      j.PutRecord(rev.name, *s, DBJ_PUT, &r, &e);

      StrBuf key, data;
      s->Pack(key, &r, 0, rev.KeyCount());
      data.Alloc(1)[0] = (char)s->Version();
      s->Pack(data, &r, rev.KeyCount(), s->Count());
      packed.emplace_back(std::string(key.Text(), (size_t)key.Length()),
                          std::string(data.Text(), (size_t)data.Length()));
      line.assign(" ");
      Printable(line, key.Text(), key.Length());
      line += "\n ";
      Printable(line, data.Text(), data.Length());
      line += "\n";
      fputs(line.c_str(), load);
    }
    fputs("DATA=END\n", load);
    fclose(load);
    j.Close(&e);
    if (e.Test()) Fail("journal", e);
  }
  std::sort(packed.begin(), packed.end());

  std::vector<double> ourReplay, ourCheckpoint, bdbLoad, bdbDump, rReplay, rCheckpoint;
  for (int round = 0; round < rounds; round++) {
    std::string root = dir + "/root", bdb = dir + "/bdb";
    mkdir(root.c_str(), 0700);
    mkdir(bdb.c_str(), 0700);
    FILE *cfg = fopen((bdb + "/DB_CONFIG").c_str(), "w");
    fprintf(cfg, "set_cachesize 0 %d 1\n", kCache);
    fclose(cfg);
    double ours[2], theirs[2];
    for (int side = 0; side < 2; side++) {
      if ((side == 0) == (round % 2 == 0)) {
        // Ours: replay into the empty root, then checkpoint.
        if (chdir(root.c_str())) return 1;
        double t0 = Now();
        {
          DbTableSet set(dbTables(), DBT_NTABLES);
          DbJournalFile j(FST_TEXT);
          j.SetName("../journal");
          j.Open(FOM_READ, &e);
          set.Replay(&j, 0, &e);
          j.Close(&e);
          if (e.Test()) Fail("replay", e);
        }
        double t1 = Now();
        {
          DbTableSet set(dbTables(), DBT_NTABLES);
          DbJournalFile j(FST_TEXT);
          j.SetName("../checkpoint");
          j.Open(FOM_WRITE, &e);
          set.Checkpoint(&j, &e);
          j.Close(&e);
          if (e.Test()) Fail("checkpoint", e);
        }
        ours[0] = t1 - t0;
        ours[1] = Now() - t1;
        if (chdir(dir.c_str())) return 1;
      } else {
        // Berkeley DB: the same rows through its own loader and dumper.
        double b0 = Now();
        if (Run({"db5.3_load", "-h", bdb, "-f", dir + "/load.txt", "rev.db"})) {
          fprintf(stderr, "db5.3_load failed\n");
          return 1;
        }
        double b1 = Now();
        if (Run({"db5.3_dump", "-h", bdb, "-p", "-f", dir + "/dump.txt", "rev.db"})) {
          fprintf(stderr, "db5.3_dump failed\n");
          return 1;
        }
        theirs[0] = b1 - b0;
        theirs[1] = Now() - b1;
      }
    }
    if (round == 0) {
      Rows mine = TableRows(root + "/db.rev");
      std::sort(mine.begin(), mine.end());
      Rows dumped = DumpRows(dir + "/dump.txt");
      std::sort(dumped.begin(), dumped.end());
      std::vector<std::string> in = Lines(dir + "/journal"), out = Lines(dir + "/checkpoint");
      std::sort(in.begin(), in.end());
      std::sort(out.begin(), out.end());
      if (mine != packed) {
        fprintf(stderr, "our db.rev does not hold the rows replayed\n");
        return 1;
      }
      if (dumped != packed) {
        fprintf(stderr, "db_dump does not give the rows loaded\n");
        return 1;
      }
      if (in != out) {
        fprintf(stderr, "the checkpoint does not hold the journal's records\n");
        return 1;
      }
    }
    ourReplay.push_back(ours[0]);
    ourCheckpoint.push_back(ours[1]);
    bdbLoad.push_back(theirs[0]);
    bdbDump.push_back(theirs[1]);
    rReplay.push_back(ours[0] / theirs[0]);
    rCheckpoint.push_back(ours[1] / theirs[1]);
    RemoveTree(root);
    RemoveTree(bdb);
    unlink((dir + "/checkpoint").c_str());
    unlink((dir + "/dump.txt").c_str());
  }

  printf("records: %d (db.rev, %d revisions a file), cache %d bytes, %d rounds, medians\n", records,
         kRevs, kCache, rounds);
  auto lo = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
  auto hi = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
  printf("replay      %8.3f s   db_load %8.3f s   ratio %.2f (%.2f to %.2f)\n", Median(ourReplay),
         Median(bdbLoad), Median(rReplay), lo(rReplay), hi(rReplay));
  printf("checkpoint  %8.3f s   db_dump %8.3f s   ratio %.2f (%.2f to %.2f)\n", Median(ourCheckpoint),
         Median(bdbDump), Median(rCheckpoint), lo(rCheckpoint), hi(rCheckpoint));
  printf(
      "(ratio: our time over Berkeley DB's, round by round; below 1 is faster;\n"
      " both sides' rows and records checked against what went in)\n");
  RemoveTree(dir);
  return 0;
}
