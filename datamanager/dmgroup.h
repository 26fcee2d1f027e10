// Groups: the group form and the groups listing. A group is the set of
// its db.group rows, one per member; a group without rows does not exist.
#pragma once

#include "dbrecordarray.h"
#include "dbrows.h"
#include "dmquery.h"
#include "spec.h"
#include "strbuf.h"

class DmHandle;

struct ErrDmGroup {
  static const ErrorId NoSuchGroup;  // "Group '%1' doesn't exist."
};

// Binds the group form to a group's name, maximum results and member rows.
class GroupSpecData : public SpecData {
 public:
  GroupSpecData();
  ~GroupSpecData() override;

  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

  StrBuf name;
  int maxResults = 0;
  DbRecordArray members;  // db.group rows; GRissub 1 for a subgroup
};

class DmGroupForm {
 public:
  static const char *const kDefinition;
  static const char *const kComment;

  // spec: built by the handler from kDefinition and kComment; not owned.
  DmGroupForm(DmHandle *h, Spec *spec) : handle(h), spec(spec) {}

  // A new form text (the caller deletes it), or null on error. A group
  // without rows shows MaxResults unlimited and no members.
  StrBuf *Get(const StrPtr &group, Error *e);
  // Stores the form, writing only the rows that changed; out is "Group
  // NAME created.", "not created.", "deleted.", "not updated." or
  // "updated.". A parse error gets ErrDmForm::BadSpec ("group").
  void Update(const StrPtr &text, StrBuf *out, Error *e);
  // out is "Group NAME deleted" (no period); NoSuchGroup when it has no
  // rows.
  void Delete(const StrPtr &group, StrBuf *out, Error *e);

 private:
  DmHandle *handle;
  Spec *spec;
};

// The groups listing: without a user each group once, in name order;
// with a user the groups that name it directly (as a user or a
// subgroup), in key order. Records are db.group rows (DmrGroup).
class DmGroups : public DmQuery {
 public:
  // user may be null.
  DmGroups(DmHandle *h, const StrPtr *user, Error *e);
  // The group's name.
  void Format(const void *rec, StrBuf *out) const override;

 private:
  DmrGroup key;  // where the scan of one user's rows starts
};
