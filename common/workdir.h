// The process's working directory.
#pragma once

#include "error.h"
#include "strbuf.h"

// Changes into dir; on failure sets the system error for "chdir" on dir.
void ChangeDir(const StrPtr &dir, Error *e);
