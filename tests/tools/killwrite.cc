// killwrite: a preloaded library for crash tests of real server processes.
// With ZQKILLPLAN naming a file that holds a number n, a process is killed
// (SIGKILL) in place of its nth write to a regular file. Each process
// counts its own writes to regular files from the first one after it was
// forked, and reads the plan then; the first process that reads a plan empties it, so
// a plan written before a command arms only the connection process that
// serves it.
//
// With ZQKILLNAME set, only writes to a file whose path ends in that name
// count. With ZQWRITECOUNT naming a file, a process that ends normally
// writes there how many writes it counted.
#include <dlfcn.h>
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
long counted = 0;

void Arm() {
  if (countedPid == getpid()) return;
  countedPid = getpid();
  countdown = 0;
  counted = 0;
  const char *plan = getenv("ZQKILLPLAN");
  if (!plan) return;
  int fd = open(plan, O_RDONLY);
  if (fd < 0) return;
  char buf[32] = {0};
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n > 0) countdown = atol(buf);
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

void Count(int fd) {
  if (!RegularFile(fd)) return;
  Arm();
  counted++;
  if (countdown <= 0) return;
  if (--countdown == 0) kill(getpid(), SIGKILL);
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
  Count(fd);
  return real(fd, buf, len);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t len, off_t off) {
  static ssize_t (*real)(int, const void *, size_t, off_t) =
      (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  Count(fd);
  return real(fd, buf, len, off);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t len, off_t off) {
  static ssize_t (*real)(int, const void *, size_t, off_t) =
      (ssize_t(*)(int, const void *, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  Count(fd);
  return real(fd, buf, len, off);
}
