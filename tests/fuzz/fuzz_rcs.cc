// libFuzzer target: an RCS archive parsed from a mapped file, every
// revision it names checked out, and the archive written again.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rcsarchive.h"
#include "rcsckout.h"
#include "readfile.h"

namespace {

// Parses the archive in `path`; answers 1 when it parsed. The archive's
// texts point into the mapping, which must outlive it.
int ParseFile(const char *path, ReadFile *map, RcsArchive *a) {
  Error e;
  map->Open(path, &e);
  if (!e.Test()) a->Parse(map, 0, &e);
  return !e.Test();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = "/tmp/zqfuzz-rcs." + std::to_string(getpid()) + ",v";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (size && write(fd, data, size) != (ssize_t)size) abort();
  close(fd);

  ReadFile map;
  RcsArchive a;
  if (ParseFile(path.c_str(), &map, &a)) {
    // An archive that parsed writes out, and what it writes parses and
    // writes out the same.
    StrBuf once, twice;
    {
      RcsOut out(&once);
      Error e;
      a.Write(&out, &e);
      out.Flush();
      if (e.Test()) abort();
    }
    // A new file: the first one stays mapped under a.
    unlink(path.c_str());
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, once.Text(), once.Length()) != (ssize_t)once.Length()) abort();
    close(fd);
    ReadFile map2;
    RcsArchive b;
    if (!ParseFile(path.c_str(), &map2, &b)) abort();
    {
      RcsOut out(&twice);
      Error e;
      b.Write(&out, &e);
      out.Flush();
    }
    if (!(once == twice)) abort();
    for (int i = 0; i < a.RevCount(); i++) {
      RcsCkout co(&a);
      Error e;
      co.Checkout(a.Rev(i)->name.Text(), &e);
      if (e.Test()) continue;
      char buf[997];
      size_t total = 0;
      for (int n; (n = co.Read(buf, sizeof buf)) > 0;) total += (size_t)n;
      (void)total;
    }
  }
  unlink(path.c_str());
  return 0;
}
