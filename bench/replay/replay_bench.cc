// Replay of a journal of db.rev rows into an empty root and a checkpoint of
// the result, beside Berkeley DB 5.3's db_load and db_dump loading and
// dumping the same keys and values with the same cache size.
//
// Usage: replay_bench [ records ]   (default 1000000)

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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

int main(int argc, char **argv) {
  int records = argc > 1 ? atoi(argv[1]) : 1000000;
  const int kRevs = 4;
  const int kCache = 409600;  // the tables' cache: 100 pages of 4096 bytes

  char tmpl[] = "/tmp/replaybench.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string root = dir + "/root", bdb = dir + "/bdb";
  mkdir(root.c_str(), 0700);
  mkdir(bdb.c_str(), 0700);

  // The journal, and db_load's input holding the same packed rows.
  const DbTableDesc &rev = dbTables()[DBT_REV];
  const DbRecord *s = rev.Current();
  Error e;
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
  FILE *cfg = fopen((bdb + "/DB_CONFIG").c_str(), "w");
  fprintf(cfg, "set_cachesize 0 %d 1\n", kCache);
  fclose(cfg);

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
  double t2 = Now();

  // Berkeley DB: the same rows through its own loader and dumper.
  std::string h = "'" + bdb + "'";
  std::string load = "db5.3_load -h " + h + " -f '" + dir + "/load.txt' rev.db";
  std::string dump = "db5.3_dump -h " + h + " -p -f '" + dir + "/dump.txt' rev.db";
  double b0 = Now();
  if (system(load.c_str())) return 1;
  double b1 = Now();
  if (system(dump.c_str())) return 1;
  double b2 = Now();

  double ours_r = t1 - t0, ours_c = t2 - t1, bdb_l = b1 - b0, bdb_d = b2 - b1;
  printf("records: %d (db.rev, %d revisions a file), cache %d bytes\n", records, kRevs, kCache);
  printf("replay      %8.3f s   db_load %8.3f s   ratio %.2f\n", ours_r, bdb_l, ours_r / bdb_l);
  printf("checkpoint  %8.3f s   db_dump %8.3f s   ratio %.2f\n", ours_c, bdb_d, ours_c / bdb_d);
  printf("(ratio: our time over Berkeley DB's; below 1 is faster)\n");
  if (chdir("/")) return 1;
  system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
