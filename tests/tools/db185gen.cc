// Writes a btree file with the Berkeley DB 1.85 library, for tests that
// read such files with our engine.
//
//   db185gen FILE LORDER COUNT
//   db185gen FILE LORDER -      (pairs "HEXKEY HEXVALUE" a line, on stdin)
//
// Keys are "key%08d" for 0 <= i < COUNT with the values of Value(i) below;
// then every key with i % 7 == 3 in the first half and every key in
// [COUNT/2, COUNT/2 + COUNT/10) are deleted, so that the file carries free
// pages. tests/db/db185_test.cc builds the same data.
#include <fcntl.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db185.h"

static std::string Value(int i) {
  size_t n = i % 97 == 0 ? 2100 + (size_t)(i * 37) % 9000 : 10 + (size_t)i % 180;
  return std::string(n, (char)('a' + i % 26));
}

static std::string Key(int i) {
  char b[32];
  snprintf(b, sizeof b, "key%08d", i);
  return b;
}

static std::string Unhex(const char *p, size_t n) {
  std::string s;
  for (size_t i = 0; i + 1 < n; i += 2) {
    char b[3] = {p[i], p[i + 1], 0};
    s += (char)strtol(b, nullptr, 16);
  }
  return s;
}

// Puts the pairs of standard input, in their order.
static int PutLines(DB *db) {
  char line[1 << 16];
  while (fgets(line, sizeof line, stdin)) {
    const char *sp = strchr(line, ' ');
    if (!sp) continue;
    std::string k = Unhex(line, (size_t)(sp - line)), v = Unhex(sp + 1, strcspn(sp + 1, "\n"));
    DBT kd = {(void *)k.data(), k.size()}, vd = {(void *)v.data(), v.size()};
    if (db->put(db, &kd, &vd, 0)) return 1;
  }
  return 0;
}

static int Deleted(int i, int count) {
  return (i < count / 2 && i % 7 == 3) || (i >= count / 2 && i < count / 2 + count / 10);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: db185gen FILE LORDER COUNT\n");
    return 2;
  }
  BTREEINFO info;
  memset(&info, 0, sizeof info);
  info.psize = 4096;
  info.cachesize = 409600;
  info.lorder = atoi(argv[2]);
  int count = atoi(argv[3]);
  DB *db = dbopen(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0600, DB_BTREE, &info);
  if (!db) {
    perror("dbopen");
    return 1;
  }
  if (!strcmp(argv[3], "-")) {
    if (PutLines(db) || db->close(db)) {
      perror("put");
      return 1;
    }
    return 0;
  }
  // Insert in a scattered order so that splits land all over the tree.
  for (int j = 0; j < count; j++) {
    int i = (int)(((long long)j * 7919) % count);
    std::string k = Key(i), v = Value(i);
    DBT kd = {(void *)k.data(), k.size()}, vd = {(void *)v.data(), v.size()};
    if (db->put(db, &kd, &vd, 0)) {
      perror("put");
      return 1;
    }
  }
  for (int i = 0; i < count; i++) {
    if (!Deleted(i, count)) continue;
    std::string k = Key(i);
    DBT kd = {(void *)k.data(), k.size()};
    if (db->del(db, &kd, 0)) {
      perror("del");
      return 1;
    }
  }
  if (db->close(db)) {
    perror("close");
    return 1;
  }
  return 0;
}
