// killwrite: a preloaded library for crash tests of real server processes.
// With ZQKILLPLAN naming a file that holds a number n, a process is killed
// (SIGKILL) in place of its nth write to a regular file. Each process
// counts its own writes to regular files from the first one after it was
// forked, and reads the plan then; the first process that reads a plan empties it, so
// a plan written before a command arms only the connection process that
// serves it.
//
// A plan of "n full" finds the disk full instead: the nth write and every
// later one of that process fail with ENOSPC. Each fault that happens
// creates the file named by the plan with ".fired" appended, so a test can
// tell a run the fault never reached.
//
// With ZQKILLNAME set, only writes to a file whose path ends in that name
// count. With ZQWRITECOUNT naming a file, a process that ends normally
// writes there how many writes it counted.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

pid_t countedPid = 0;
long countdown = 0;
int fillDisk = 0;
int diskFull = 0;
long counted = 0;

void Fired() {
  const char *plan = getenv("ZQKILLPLAN");
  if (!plan) return;
  char name[4096];
  size_t n = 0;
  for (; plan[n] && n + 7 < sizeof name; n++) name[n] = plan[n];
  for (const char *s = ".fired"; *s; s++) name[n++] = *s;
  name[n] = 0;
  int fd = open(name, O_WRONLY | O_CREAT, 0600);
  if (fd >= 0) close(fd);
}

void Arm() {
  if (countedPid == getpid()) return;
  countedPid = getpid();
  countdown = 0;
  fillDisk = diskFull = 0;
  counted = 0;
  const char *plan = getenv("ZQKILLPLAN");
  if (!plan) return;
  int fd = open(plan, O_RDONLY);
  if (fd < 0) return;
  char buf[32] = {0};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n > 0) countdown = atol(buf);
  for (char *p = buf; *p; p++)
    if (*p == 'f') fillDisk = 1;
  // One process takes the plan: the server's own report of the kill
  // must not arm it again.
  if (countdown > 0) close(open(plan, O_WRONLY | O_TRUNC));
}

int RegularFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const char *name = getenv("ZQKILLNAME");
  if (!name || !*name) return 1;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  size_t len = strlen(name);
  if (n <= 0 || (size_t)n < len) return 0;
  path[n] = 0;
  return !strcmp(path + n - len, name);
}

// 0 when the write may go on; -1 with errno set when the disk is full.
int Count(int fd) {
  if (!RegularFile(fd)) return 0;
  Arm();
  counted++;
  if (diskFull) {
    errno = ENOSPC;
    return -1;
  }
  if (countdown <= 0) return 0;
  if (--countdown) return 0;
  Fired();
  if (!fillDisk) kill(getpid(), SIGKILL);
  diskFull = 1;
  errno = ENOSPC;
  return -1;
}

__attribute__((destructor)) void Report() {
  const char *out = getenv("ZQWRITECOUNT");
  if (!out || countedPid != getpid()) return;
  FILE *f = fopen(out, "w");
  if (!f) return;
  fprintf(f, "%ld\n", counted);
  fclose(f);
}

}  // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t len) {
  static ssize_t (*real)(int, const void *, size_t) =
      (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (Count(fd)) return -1;
  return real(fd, buf, len);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t len, off_t off) {
  static ssize_t (*real)(int, const void *, size_t, off_t) =
      (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (Count(fd)) return -1;
  return real(fd, buf, len, off);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t len, off_t off) {
  static ssize_t (*real)(int, const void *, size_t, off_t) =
      (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  if (Count(fd)) return -1;
  return real(fd, buf, len, off);
}
