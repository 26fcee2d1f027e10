// The process's working directory.

#include "workdir.h"

#include <unistd.h>

void ChangeDir(const StrPtr &dir, Error *e) {
  if (chdir(dir.Text()) < 0) e->Sys("chdir", dir.Text());
}
