// A map scan restricted to 1% of a table, beside a plain full scan of the
// same table and a map check filtering that full scan (what the map scan
// saves), in one run on the same file.
//
// What a user notices: a command on one directory of a large depot costs
// what that directory holds, not what the depot holds.
//
// Every figure is the best of three drains of its chain, each from a new
// scan of the table, under one shared lock taken before; it counts reading
// the rows (through the tree's own cache) and each stage's work on them.
// Besides the row counts, the rows a map scan yields are compared, one by
// one and in order, with those of the map check over the full scan, which
// are the rows the map allows by definition.
//
// Usage: pipes_bench [ rows ]   (default 1000000; 100 directories)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbpipemap.h"
#include "dbrows.h"
#include "dbtable.h"
#include "dbtables.h"
#include "maplist.h"

static double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void Check(const char *what, Error &e) {
  if (!e.Test()) return;
  StrBuf b;
  e.Fmt(&b);
  fprintf(stderr, "%s: %s", what, b.Text());
  exit(1);
}

struct Run {
  double seconds;
  int rows;     // records the chain yielded
  int visited;  // records read from the table
};

// Best of three drains of a chain built by make (given the table scan).
template <class Make>
static Run Time(DbTable *t, Make make) {
  Run best = {1e9, 0, 0};
  for (int i = 0; i < 3; i++) {
    DbPipeDb *scan = new DbPipeDb(t);
    DbPipe *top = make(scan);
    Error e;
    void *rec = top->Schema()->NewRecord();
    double t0 = Now();
    int n = 0;
    while (top->Get(rec, &e)) n++;
    double s = Now() - t0;
    Check("scan", e);
    if (s < best.seconds) best = {s, n, scan->Count()};
    top->Schema()->FreeRecord(rec);
    delete top;
  }
  return best;
}

// The client file of every record a chain yields, in order (untimed).
template <class Make>
static std::vector<std::string> Rows(DbTable *t, Make make) {
  std::vector<std::string> rows;
  DbPipe *top = make(new DbPipeDb(t));
  Error e;
  void *rec = top->Schema()->NewRecord();
  while (top->Get(rec, &e)) rows.push_back(((DmrHave *)rec)->HAcfile.Text());
  Check("scan", e);
  top->Schema()->FreeRecord(rec);
  delete top;
  return rows;
}

static void Report(const char *name, const Run &r, const Run &full) {
  printf("%-34s %8d rows %8d read %8.3f s %7.1f ns/read  %.4f of full\n", name, r.rows, r.visited,
         r.seconds, r.seconds * 1e9 / (r.visited ? r.visited : 1), r.seconds / full.seconds);
}

int main(int argc, char **argv) {
  int rows = argc > 1 ? atoi(argv[1]) : 1000000;
  if (rows < 100) rows = 100;
  int perDir = rows / 100;

  char tmpl[] = "/tmp/pipes_bench.XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl)) {
    perror(tmpl);
    return 1;
  }

  Error e;
  DbTable *t = new DbTable(&dbTables()[DBT_HAVE], nullptr, &e);
  Check("open", e);
  t->Lock(2, &e);
  double t0 = Now();
  char cfile[64], dfile[64];
  for (int d = 0; d < 100; d++)
    for (int f = 0; f < perDir; f++) {
      snprintf(cfile, sizeof cfile, "//c/d%03d/f%06d", d, f);
      snprintf(dfile, sizeof dfile, "//depot/d%03d/f%06d", d, f);
      DmrHave h;
      h.HAcfile.Set(cfile);
      h.HAdfile.Set(dfile);
      h.HArev = 1;
      t->Put(&h, &e);
      Check("put", e);
    }
  t->Lock(0, &e);
  Check("unlock", e);
  printf("loaded %d rows of db.have in %.2f s\n", perDir * 100, Now() - t0);
  t->Lock(1, &e);
  Check("lock", e);

  // 1% in one range: one directory of the hundred.
  MapList one;
  one.Insert(StrRef("//c/d042/..."), StrRef("//depot/d042/..."));
  // 1% in a hundred ranges: a hundredth of each directory, one pattern
  // each ("f0003*" is f000300 to f000399 at 10000 files a directory).
  MapList scattered;
  int slice = perDir / 100 > 0 ? perDir / 100 : 1, digits = 0;
  for (int x = slice; x > 1; x /= 10) digits++;
  for (int d = 0; d < 100; d++) {
    char file[16];
    snprintf(file, sizeof file, "%06d", 3 * slice);
    char pat[64];
    snprintf(pat, sizeof pat, "//c/d%03d/f%.*s*", d, 6 - digits, file);
    scattered.Insert(StrRef(pat), StrRef((std::string("//depot/") + (pat + 4)).c_str()));
  }

  Run full = Time(t, [](DbPipeDb *s) -> DbPipe * { return s; });
  Run check = Time(t, [&](DbPipeDb *s) -> DbPipe * {
    return new DbPipeMapCheck(s, "HAcfile", &one, 0, "file(s) not on client");
  });
  Run scan = Time(t, [&](DbPipeDb *s) -> DbPipe * {
    return new DbPipeMapScan(s, "HAcfile", &one, 0, "file(s) not on client");
  });
  Run scan100 = Time(t, [&](DbPipeDb *s) -> DbPipe * {
    return new DbPipeMapScan(s, "HAcfile", &scattered, 0, "file(s) not on client");
  });

  auto checked = [&](const MapList *m) {
    return Rows(t, [&](DbPipeDb *s) -> DbPipe * {
      return new DbPipeMapCheck(s, "HAcfile", m, 0, "file(s) not on client");
    });
  };
  auto scanned = [&](const MapList *m) {
    return Rows(t, [&](DbPipeDb *s) -> DbPipe * {
      return new DbPipeMapScan(s, "HAcfile", m, 0, "file(s) not on client");
    });
  };
  for (const MapList *m : {&one, &scattered}) {
    std::vector<std::string> want = checked(m), got = scanned(m);
    if (got != want || want.empty()) {
      fprintf(stderr, "map scan gives %zu rows, the map check %zu: not the same rows\n", got.size(),
              want.size());
      return 1;
    }
  }

  Report("full scan", full, full);
  Report("full scan + map check (1%)", check, full);
  Report("map scan, 1 range (1%)", scan, full);
  Report("map scan, 100 ranges (1%)", scan100, full);
  printf("map scan / full scan: %.4f (one range), %.4f (100 ranges); rows visited %.4f, %.4f\n",
         scan.seconds / full.seconds, scan100.seconds / full.seconds,
         (double)scan.visited / full.visited, (double)scan100.visited / full.visited);

  t->Lock(0, &e);
  delete t;
  std::string rm = std::string("rm -rf ") + tmpl;
  if (chdir("/") || system(rm.c_str())) return 1;
  return 0;
}
