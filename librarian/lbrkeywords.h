// The keyword dictionary of one revision: "Id", "Header" and, with all
// keywords, "Date", "DateTime", "Change", "File", "Revision", "Author".
#pragma once

#include "dbrows.h"
#include "strbuf.h"
#include "strdict.h"

// What keyword expansion reads through the data manager's handle; the
// data manager implements it.
class DmKeywordHandle {
 public:
  virtual ~DmKeywordHandle();
  // Sets `user` to the user of change `change` and answers 1; answers 0
  // when the change is not found or on error (with `e` set).
  virtual int ChangeUser(int change, StrBuf *user, Error *e) = 0;
};

class DmKeywords : public StrDict {
 public:
  // allKeywords: the file type has keyword bit 0x20 (with only 0x10 just
  // Id and Header are known). Without a revision every known name gives
  // an empty value, which empties a span; the handle may be null. The
  // revision is copied; the handle must outlive the dictionary.
  DmKeywords(int allKeywords, const DmrRev *rev, DmKeywordHandle *dm);

 protected:
  StrPtr *VGetVar(const StrPtr &name) override;
  void VSetVar(const StrPtr &name, const StrPtr &value) override;
  void VRemoveVar(const StrPtr &name) override;
  int VGetVarX(int i, StrRef &name, StrRef &value) override;

 private:
  // Appends text with every "$" as "&#36;", so a value never ends a span.
  void AppendSafe(const StrPtr &text);

  int allKeywords;
  int hasRev;
  DmrRev rev;  // a copy: depot file, revision, change and date are shown
  DmKeywordHandle *dm;
  StrBuf value;
};
