// The narrow view of a mapping table that the query pipes need. The data
// manager's MapList implements it; the pipes never see its lines.
#pragma once

#include "strbuf.h"

// Fixed prefixes of one side of a table, sorted and merged, so that a scan
// positions once per prefix. Owned by whoever asked for it.
class MapPrefixes {
 public:
  virtual ~MapPrefixes() {}
  virtual int Count() const = 0;
  // Entry i: the prefix text and whether the side can match below the
  // prefix's directory (1) or only in it (0). REQUIRES: 0 <= i < Count().
  virtual void Get(int i, StrRef *prefix, int *flag) const = 0;
  virtual void Dump() const = 0;
};

class MapApi {
 public:
  virtual ~MapApi() {}

  // dir 0 matches the left side and produces the right, dir 1 the reverse.
  // Returns the index of the deciding line, or -1 (out untouched) when no
  // line maps the path. line >= 0 tries that line only. REQUIRES: out is
  // not the buffer that path refers to.
  virtual int Translate(int dir, const StrPtr &path, StrBuf *out, int line = -1) const = 0;
  // Index of the line that decides the path, or -1 when none or an unmap.
  virtual int Check(int dir, const StrPtr &path) const = 0;
  // Number of lines, unmaps included, of this table restricted to where the
  // pattern meets the given side; 0 when the pattern meets no line at all.
  virtual int JoinCount(int dir, const StrPtr &pattern) const = 0;
  // New prefix list of one side; the caller deletes it.
  virtual MapPrefixes *Prefixes(int dir) const = 0;
  // Text that explains an empty result, or null.
  virtual const char *Reason() const = 0;
  virtual void Dump(const char *title) const = 0;
};
