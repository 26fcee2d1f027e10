// Groups: the group form and the groups listing.

#include "dmgroup.h"

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "dmforms.h"
#include "dmhandle.h"

// Turns a group's rows into an editable text form and back, and lists groups by name.
// GroupSpecData stands between rows and text: the spec draws words from it through Get when
// formatting and hands them over through Set when parsing. Users and subgroups share one row
// array, told apart by GRissub. An update is stored as the difference from the rows already there.
// A group has no record of its own, so one without rows doesn't exist.
const ErrorId ErrDmGroup::NoSuchGroup = {ErrorOf(E_FAILED, 1, 2, 6, 0),
                                         "Group '%1' doesn't exist."};

const char *const DmGroupForm::kDefinition =
    "Group;rq;ro;len:32;;MaxResults;word;len:12;;Subgroups;type:wlist;len:32;opt:default;;"
    "Users;type:wlist;len:32;opt:default;;";

const char *const DmGroupForm::kComment =
    "# A Ostrand Group Specification.\n"
    "#\n"
    "#  Group:       The name of the group.\n"
    "#  MaxResults:  A limit on the data size of operations for users in\n"
    "#               this group, or 'unlimited'.  See 'zq help maxresults'.\n"
    "#  Subgroups:   Other groups automatically included in this group.\n"
    "#  Users:       The users in the group.  One per line.\n";

// The definition gives no codes, so these follow the order of its fields; reordering one means
// reordering the other.
enum { GF_GROUP, GF_MAXRESULTS, GF_SUBGROUPS, GF_USERS };

static const int kNameFlags = IDF_NAME | IDF_BLANK_TO_UNDERSCORE;

GroupSpecData::GroupSpecData() : members(DmSchema(DBT_GROUP)) {}

GroupSpecData::~GroupSpecData() {}

int GroupSpecData::Get(SpecElem *field, int n, const char **words, const char **) {
  switch (field->code) {
    case GF_GROUP:
      if (n) return 0;
      words[0] = name.Text();
      return 1;
    case GF_MAXRESULTS:
      if (n) return 0;
      words[0] = FmtMaxResults(maxResults);
      return 1;
    case GF_SUBGROUPS:
    case GF_USERS: {
      int sub = field->code == GF_SUBGROUPS;
      for (int i = 0; i < members.Count(); i++) {
        const DmrGroup *g = (const DmrGroup *)members.Get(i);
        // Rows of the other kind are passed over without using up n. With rows alice, subgroup
        // dev, bob, a call for user n = 1 skips alice (n becomes 0), ignores dev and returns bob.
        if ((g->GRissub != 0) != sub || n--) continue;
        words[0] = g->GRuser.Text();
        return 1;
      }
      return 0;
    }
  }
  return 0;
}

void GroupSpecData::Set(SpecElem *field, int, const char **words, Error *e) {
  if (e->Test()) return;
  switch (field->code) {
    case GF_GROUP:
      name.Set(words[0]);
      CheckIdentifier(name, kNameFlags, e);
      break;
    case GF_MAXRESULTS:
      maxResults = ParseMaxResults(StrRef(words[0]), e);
      break;
    case GF_SUBGROUPS:
    case GF_USERS: {
      // The group name and limit stay unset here; Update fills them in once the whole form is
      // parsed.
      DmrGroup g;
      g.GRuser.Set(words[0]);
      g.GRissub = field->code == GF_SUBGROUPS;
      CheckIdentifier(g.GRuser, kNameFlags, e);
      if (!e->Test()) members.Append(&g);
      break;
    }
  }
}

// An unknown group is no error: it yields a form with its name and no members, ready to be filled
// in.
StrBuf *DmGroupForm::Get(const StrPtr &group, Error *e) {
  if (e->Test()) return nullptr;
  GroupSpecData data;
  data.name.Set(group);
  CheckIdentifier(data.name, kNameFlags, e);
  handle->GetGroup(data.name, &data.members, e);
  if (e->Test()) return nullptr;
  // Every row of a group carries the group's limit.
  if (data.members.Count()) data.maxResults = ((const DmrGroup *)data.members.Get(0))->GRmaxr;
  StrBuf *out = new StrBuf;
  spec->Format(&data, out);
  return out;
}

void DmGroupForm::Update(const StrPtr &text, StrBuf *out, Error *e) {
  if (e->Test()) return;
  GroupSpecData data;
  StrBuf copy(text);
  spec->Parse(copy.Text(), &data, e, 1);
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "group";
    return;
  }
  for (int i = 0; i < data.members.Count(); i++) {
    DmrGroup *g = (DmrGroup *)data.members.Get(i);
    g->GRgroup.Set(data.name);
    g->GRmaxr = data.maxResults;
  }
  DbRecordArray stored(DmSchema(DBT_GROUP));
  handle->GetGroup(data.name, &stored, e);
  if (e->Test()) return;
  int had = stored.Count();

  DbRecord order;
  // GRmaxr is part of the comparison, so a new limit replaces every row: alice and bob stored at
  // 100 and submitted at 200 have nothing in common, giving 2 deletes and 2 puts.
  order.SetOrder(&stored, "GRuser,GRissub,GRmaxr");
  stored.Sort(order);
  data.members.Sort(order);
  data.members.Uniq(order);
  stored.RemoveCommon(&data.members, order);
  int deletes = stored.Count(), puts = data.members.Count();
  handle->UpdateGroup(&stored, &data.members, e);
  if (e->Test()) return;

  out->Set("Group ");
  out->Append(data.name);
  // had was counted before the common rows were removed, which tells a new group from an unchanged
  // one. A form without members deletes an existing group: had 2, deletes 2, puts 0.
  if (!had)
    out->Append(puts ? " created." : " not created.");
  else if (deletes == had && !puts)
    out->Append(" deleted.");
  else if (!deletes && !puts)
    out->Append(" not updated.");
  else
    out->Append(" updated.");
}

void DmGroupForm::Delete(const StrPtr &group, StrBuf *out, Error *e) {
  if (e->Test()) return;
  StrBuf name(group);
  CheckIdentifier(name, kNameFlags, e);
  DbRecordArray rows(DmSchema(DBT_GROUP));
  handle->GetGroup(name, &rows, e);
  if (e->Test()) return;
  if (!rows.Count()) {
    e->Set(ErrDmGroup::NoSuchGroup) << name;
    return;
  }
  handle->UpdateGroup(&rows, nullptr, e);
  if (e->Test()) return;
  out->Set("Group ");
  out->Append(name);
  out->Append(" deleted");
}

// DmGroups

DmGroups::DmGroups(DmHandle *h, const StrPtr *user, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  StrBuf name;
  if (user) {
    name.Set(*user);
    CheckIdentifier(name, kNameFlags, e);
    if (e->Test()) return;
  }
  DmLocks locks(h);
  DbTable *t = locks.GetDb(DBT_GROUP, 1, e);
  if (e->Test()) return;
  DbPipe *p;
  if (!user) {
    p = new DbPipeUniq(new DbPipeSort(new DbPipeDb(t), "GRgroup"), "GRgroup");
  } else {
    DbPipeDb *scan = new DbPipeDb(t);
    key.GRuser.Set(name);
    scan->Position(&key);
    // GRissub isn't compared, so a subgroup's name finds the groups that include it. Only direct
    // membership counts; nested groups aren't followed.
    p = new DbPipeRestrict1(scan, &key, "GRuser");
  }
  // The rows are read here, while locks is still in scope.
  Drain(p, 0, e);
  CheckRecordSize(sizeof(DmrGroup), "DmrGroup");
}

void DmGroups::Format(const void *rec, StrBuf *out) const {
  out->Set(((const DmrGroup *)rec)->GRgroup);
}
