// Looks keys up in a btree file with the Berkeley DB 1.85 library, for
// tests that check that files our engine writes stay readable by it.
//
//   db185read FILE < KEYS
//
// KEYS holds one key a line. For each, one line: the value's length, a
// blank and the value, or "-" when the key is absent. Exit status 1 when
// the file cannot be opened or a lookup fails.
#include <fcntl.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "db185.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: db185read FILE < KEYS\n");
    return 2;
  }
  DB *db = dbopen(argv[1], O_RDONLY, 0, DB_BTREE, nullptr);
  if (!db) {
    perror("dbopen");
    return 1;
  }
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    size_t n = strlen(line);
    if (n && line[n - 1] == '\n') line[--n] = 0;
    DBT kd = {line, n}, vd = {nullptr, 0};
    int r = db->get(db, &kd, &vd, 0);
    if (r < 0) {
      perror("get");
      return 1;
    }
    if (r > 0) {
      fputs("-\n", stdout);
      continue;
    }
    printf("%zu ", vd.size);
    fwrite(vd.data, 1, vd.size, stdout);
    fputc('\n', stdout);
  }
  db->close(db);
  return fflush(stdout) ? 1 : 0;
}
