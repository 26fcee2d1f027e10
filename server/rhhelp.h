// help, info and rename: commands that need no file argument, no prologue
// and no password, and change nothing.
#pragma once

#include "rh.h"

struct RhHelpTopic {
  const char *name;
  const char *text;
};

// The 81 topics in table order, ended by a row whose name is null;
// several names share one text.
extern const RhHelpTopic rhHelpTopics[];
// The text help sends without an argument.
extern const char *const rhHelpGeneral;

// The text of a topic (exact name), or null.
const char *RhHelpText(const StrPtr &name);

void rhUserHelp(Rh *rh, Error *e);
void rhUserInfo(Rh *rh, Error *e);
void rhUserRename(Rh *rh, Error *e);
