// Action codes: every page of zqweb is chosen by a number carried in the URL's dynamic argument
// `ac`.

#include "zqwallcommands.h"

#include <cstdlib>

namespace {

enum Fact : unsigned char {
  BROWSE = 1,  // a browse-only viewer may use it
  PATH = 2,    // belongs to the directory page
  FILE_ = 4,   // belongs to the single-file page
};

struct FactList {
  Fact fact;
  int codes[40];  // ended by -1
};

// The codes of each fact.
const FactList kFactLists[] = {
    {BROWSE, {0,  10, 14, 15, 16, 17, 18, 19, 20, 21, 22, 30, 43,  61,  62,  64,  69,  71, 72,
              77, 78, 79, 80, 81, 82, 83, 84, 93, 94, 97, 98, 100, 102, 103, 104, 106, -1}},
    {PATH, {30, 43, 56, 57, 58, 59, 60, 61, 62, 63, 71, 72, 73, 83, -1}},
    {FILE_, {18, 19, 21, 22, 24, 25, 26, 27, 28, 29, 44, 45, 46, 47,  48,  49,  50,
             51, 52, 53, 54, 55, 64, 65, 66, 67, 68, 69, 70, 98, 104, 105, 106, -1}},
};

struct FactTable {
  unsigned char facts[kActionCount];
};

constexpr FactTable MakeFacts() {
  FactTable t{};
  for (const FactList &l : kFactLists)
    for (int i = 0; l.codes[i] >= 0; i++) t.facts[l.codes[i]] |= l.fact;
  return t;
}

constexpr FactTable kFacts = MakeFacts();

int Has(AllCommands code, Fact f) {
  return code >= 0 && code <= AC_LAST && (kFacts.facts[code] & f) ? 1 : 0;
}

}  // namespace

AllCommands zqwAllCommands::FromText(const char *text) {
  if (!text || *text < '0' || *text > '9') return AC_NONE;
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (v < 0 || v > AC_LAST) return AC_NONE;
  return (AllCommands)v;
}

int zqwAllCommands::CanBrowse(AllCommands code) {
  return Has(code, BROWSE);
}

int zqwAllCommands::IsPathBrowser(AllCommands code) {
  return Has(code, PATH);
}

int zqwAllCommands::IsFileBrowser(AllCommands code) {
  return Has(code, FILE_);
}
