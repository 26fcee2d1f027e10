// The list pages: one entry per record of branches, clients, labels or
// users, each a link to the object's page, a line of dates and owner, and
// its description. One family that differs only by its table row.
#pragma once

#include "zqwpane.h"

class zqwListPane : public zqwPane {
 public:
  struct Kind {
    const char *word;     // the comment's name
    const char *name;     // the variable naming the entry
    int action;           // the entry's page
    zqwHtml line;         // the template after the link
    bool ownerLink;       // the line ends with a link to the owner
    zqwHtml description;  // the template of the description
    bool ownLinkBare;     // the front end's own entry links without a name
    int closeWhen;        // when End closes the list (below)
  };
  enum { CLOSE_LISTED = 1, CLOSE_NO_ERROR = 2 };

  zqwListPane(zqwView &v, zqwRequest &r, const Kind &kind) : zqwPane(v, r), listed(0), kind(kind) {}
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;

 protected:
  // The front end's own entry of this kind (the client or the user), or
  // null.
  virtual StrPtr *Own() { return nullptr; }

 private:
  int listed;
  const Kind &kind;
};

class zqwBranchesPane : public zqwListPane {
 public:
  zqwBranchesPane(zqwView &v, zqwRequest &r) : zqwListPane(v, r, kKind) {}
  static const Kind kKind;
};

class zqwLabelsPane : public zqwListPane {
 public:
  zqwLabelsPane(zqwView &v, zqwRequest &r) : zqwListPane(v, r, kKind) {}
  static const Kind kKind;
};

class zqwClientsPane : public zqwListPane {
 public:
  zqwClientsPane(zqwView &v, zqwRequest &r) : zqwListPane(v, r, kKind) {}
  static const Kind kKind;

 protected:
  StrPtr *Own() override { return request.GetClient(); }
};

class zqwUsersPane : public zqwListPane {
 public:
  zqwUsersPane(zqwView &v, zqwRequest &r) : zqwListPane(v, r, kKind) {}
  static const Kind kKind;

 protected:
  StrPtr *Own() override { return request.GetUser(); }
};
