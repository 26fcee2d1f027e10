// Protections: what a user may see and where a command's right is granted, computed once per
// command from db.group and db.protect, and the rows of db.protect.

#include "dmprotect.h"

#include <set>
#include <string>

#include "dbfmt.h"
#include "dbrecordarray.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmforms.h"
#include "maplist.h"

// Works out which depot paths a user may see and where a requested right holds, and turns
// protection rows into form lines and back. DmGetAccess first collects the user's groups, then
// reads db.protect in table order and adds each row that fits the user and host to the list map,
// the access map or both. DmUserGroups runs the same group search alone. Locks belong to a holder
// local to each function, so none outlives its call. ProtectSpecData works on the caller's row
// array: Get reads row n, Set appends.
#define DM_ERR(sev, argc, generic) ErrorOf(sev, argc, generic, 6, 0)

const ErrorId ErrDmProtect::NoPermission = {DM_ERR(E_FAILED, 0, 6),
                                            "You don't have permission for this operation."};
const ErrorId ErrDmProtect::Indicator = {DM_ERR(E_FAILED, 1, 1),
                                         "Indicator must be 'user' or 'group', not '%1'."};
const ErrorId ErrDmProtect::Unprotected = {
    DM_ERR(E_WARN, 0, 0),
    "The protections table is empty: every user may do everything, super included, from every "
    "host. Set protections with 'zq protect'."};
const ErrorId ErrDmForm::BadSpec = {DM_ERR(E_FAILED, 1, 4), "Error in %1 specification."};

// The five words are words[0] to words[4] in ProtectSpecData: mode, indicator, name, host and
// path. A change in their number or order must be made in Get and Set too.
const char *const DmProtectForm::kDefinition =
    "Protections;type:wlist;words:5;opt:default;len:64;;";

const char *const DmProtectForm::kComment =
    "# Ostrand Protections Specification.\n"
    "#\n"
    "#  Each line contains a protection mode, a group/user indicator, the\n"
    "#  group/user name, client host id and a depot file path pattern.\n"
    "#  A user gets the highest privilege granted on any line.\n"
    "#\n"
    "#  Mode:        The permission being granted.  Each permission includes\n"
    "#               all the permissions above it, except for 'review'.\n"
    "#\n"
    "#               list   - users can see names but not contents of files;\n"
    "#                        users can see all non-file related metadata\n"
    "#                        (clients, users, changelists, jobs, etc.)\n"
    "#\n"
    "#               read   - users can sync, diff, and print files\n"
    "#\n"
    "#               open   - users can add, edit, delete, and integrate files\n"
    "#\n"
    "#               write  - users can submit open files\n"
    "#\n"
    "#               super  - allows access to the 'zq protect' command\n"
    "#\n"
    "#               review - allows access to the 'zq review' command; implies\n"
    "#                        read access\n"
    "#\n"
    "#  Group/User indicator: either 'group' or 'user'.\n"
    "#\n"
    "#  Name:        A Ostrand group or user name; may be wildcarded.\n"
    "#\n"
    "#  Host:        The IP address of a client host; may be wildcarded.\n"
    "#\n"
    "#  Path:        The part of the depot being granted access.\n";

namespace {

const DbRecord *GroupSchema() {
  return dbTables()[DBT_GROUP].Current();
}

// Appends the rows of db.group whose GRuser is `name` and whose GRissub
// is (sub) or is not (!sub) 1, skipping pairs already reached.
void AddMemberships(DbTable *t, const StrPtr &name, int sub, DbRecordArray *out,
                    std::set<std::string> *seen, Error *e) {
  // The scan starts at the name and stops at the first row with another one, so it relies on
  // db.group being ordered by GRuser.
  DmrGroup key;
  key.GRuser.Set(name);
  t->Position(&key);
  DmrGroup row;
  while (!e->Test() && t->Scan(&row, e)) {
    if (row.GRuser != name) break;
    // GRuser holds user names and group names alike. Without this test, a user called dev would
    // also pick up the rows in which a group called dev is the subgroup.
    if ((row.GRissub == 1) != (sub != 0)) continue;
    std::string pair(row.GRuser.Text(), (size_t)row.GRuser.Length());
    // The zero byte keeps the two names apart: without it, "ab" in "c" and "a" in "bc" would give
    // the same key, and the second row would be dropped.
    pair.push_back('\0');
    pair.append(row.GRgroup.Text(), (size_t)row.GRgroup.Length());
    if (!seen->insert(pair).second) continue;
    out->Append(&row);
  }
}

// The closure of the user's groups under a held read lock on db.group.
void Closure(DbTable *t, const StrPtr &user, DbRecordArray *groups, int *maxResults, Error *e) {
  // The array serves as result and work queue at once. If ann is in dev and dev is a subgroup of
  // eng, the first call appends (ann, dev), the loop's first pass appends (dev, eng), and the
  // second pass looks for groups that contain eng. The loop must therefore read Count() afresh on
  // each pass.
  std::set<std::string> seen;
  AddMemberships(t, user, 0, groups, &seen, e);
  // Each row reached names a group; the rows that make that group a
  // subgroup of others are reached next. The pairs seen end cycles.
  for (int i = 0; i < groups->Count() && !e->Test(); i++) {
    // The name is copied because AddMemberships appends to the very array it comes from.
    StrBuf group(((DmrGroup *)groups->Get(i))->GRgroup);
    AddMemberships(t, group, 1, groups, &seen, e);
  }
  // Sorting has to wait until the loop is done, since the loop finds its unvisited rows by index.
  DbRecord order;
  order.SetOrder(groups, "GRuser,GRgroup");
  groups->Sort(order);
  // A row with 0 does not lift the limit of another: 0, 500 and 2000 give 2000. The result is 0
  // only if no row has a positive value.
  int m = 0;
  for (int i = 0; i < groups->Count(); i++) {
    int v = ((DmrGroup *)groups->Get(i))->GRmaxr;
    if (v > m) m = v;
  }
  *maxResults = m;
}

// The host must match whichever kind of line it is. A group line then applies if its name pattern
// matches at least one group in the closure, so groups reached only through subgroups count as
// well.
int LineApplies(const DmrProtect &p, const StrPtr &peer, const StrPtr &user,
                const DbRecordArray &groups) {
  if (!MapList::Match(p.PRhost, peer)) return 0;
  if (!p.PRgroup) return MapList::Match(p.PRuser, user);
  for (int i = 0; i < groups.Count(); i++)
    if (MapList::Match(p.PRuser, ((DmrGroup *)groups.Get(i))->GRgroup)) return 1;
  return 0;
}

}  // namespace

void DmUserGroups(DbTableSet *tables, const StrPtr &user, DbRecordArray *groups, int *maxResults,
                  Error *e) {
  *maxResults = 0;
  if (e->Test()) return;
  DbLockHolder holder(tables);
  DbTable *t = holder.GetDb(DBT_GROUP, 1, e);
  if (e->Test()) return;
  Closure(t, user, groups, maxResults, e);
}

void DmGetAccess(DbTableSet *tables, const StrPtr &peerIn, const StrPtr &user, int right,
                 MapList *access, MapList *list, int *maxResults, Error *e) {
  *maxResults = 0;
  if (e->Test()) return;
  StrBuf peer;
  DmPeerIPv4(peerIn, &peer);

  DbLockHolder holder(tables);
  // Both tables are locked before either is read, so the groups and the protection rows they are
  // matched against belong to the same state.
  DbTable *group = holder.GetDb(DBT_GROUP, 1, e);
  DbTable *protect = holder.GetDb(DBT_PROTECT, 1, e);
  if (e->Test()) return;

  DbRecordArray groups(GroupSchema());
  Closure(group, user, &groups, maxResults, e);
  if (e->Test()) return;

  int rows = 0, grants = 0;
  protect->Position(nullptr);
  DmrProtect p;
  while (protect->Scan(&p, e)) {
    // Rows are counted before the match. A table whose lines all miss this user must end in
    // NoPermission, not be taken for an empty table that grants everything.
    rows++;
    if (!LineApplies(p, peer, user, groups)) continue;
    if (p.PRperm & RT_LIST) list->Insert(p.PRdfile, StrRef(), p.PRmapflag);
    // An exclusion with the list bit narrows the access map even if it lacks the right asked for.
    // When write is asked for, an excluding line with list and read goes into both maps, while a
    // granting line with the same bits goes into the list map only. Exclusions do not count as
    // grants, so a user matched by nothing else is refused.
    if ((p.PRperm & right) || (p.PRmapflag == MapExclude && (p.PRperm & RT_LIST))) {
      access->Insert(p.PRdfile, StrRef(), p.PRmapflag);
      if (p.PRmapflag != MapExclude) grants++;
    }
  }
  // This test must come before the one for an empty table: a scan that failed on its first row
  // also leaves rows at 0, and would otherwise open everything.
  if (e->Test()) return;

  // No protections at all: the first-run state, in which everyone may do
  // everything until the first protections are saved.
  if (!rows) {
    access->Insert(StrRef("..."), StrRef("..."));
    list->Insert(StrRef("..."), StrRef("..."));
    grants = 1;
  }
  if (!grants) e->Set(ErrDmProtect::NoPermission);
}

int DmProtectionsEmpty(DbTableSet *tables, Error *e) {
  if (e->Test()) return 0;
  DbLockHolder holder(tables);
  DbTable *t = holder.GetDb(DBT_PROTECT, 1, e);
  if (e->Test()) return 0;
  t->Position(nullptr);
  DmrProtect p;
  int any = t->Scan(&p, e);
  // A failed read also finds no row, so the error is tested too; the answer is then 0, and
  // DmWarnUnprotected stays silent.
  return !any && !e->Test();
}

void DmWarnUnprotected(DbTableSet *tables, Error *e) {
  if (!DmProtectionsEmpty(tables, e)) return;
  // The warning goes through an Error of its own, so the caller's stays clear.
  Error w;
  w.Set(ErrDmProtect::Unprotected);
  w.Report();
}

// The form

ProtectSpecData::~ProtectSpecData() {}

// Returns 0 once n is past the last row. The words point into the row and into work, which the
// next call clears, so they must be used or copied before then.
int ProtectSpecData::Get(SpecElem *, int n, const char **words, const char **) {
  const DmrProtect *p = (const DmrProtect *)rows->Get(n);
  if (!p) return 0;
  work.Clear();
  if (p->PRmapflag == MapExclude) work.Append("-");
  if (p->PRmapflag == MapOverlay) work.Append("+");
  work.Append(p->PRdfile);
  words[0] = FmtPermission(p->PRperm);
  words[1] = p->PRgroup ? "group" : "user";
  words[2] = p->PRuser.Text();
  words[3] = p->PRhost.Text();
  words[4] = work.Text();
  words[5] = nullptr;
  return 1;
}

// The line number is ignored: rows land in the order of the calls. A row is appended only after
// all its words have passed, so a bad line leaves nothing behind in the array.
void ProtectSpecData::Set(SpecElem *, int, const char **words, Error *e) {
  if (e->Test()) return;
  DmrProtect p;
  p.PRperm = (unsigned char)ParsePermission(StrRef(words[0]), e);
  if (e->Test()) return;
  StrRef indicator(words[1]);
  if (indicator == "group")
    p.PRgroup = 1;
  else if (indicator != "user") {
    e->Set(ErrDmProtect::Indicator) << indicator;
    return;
  }
  p.PRuser.Set(words[2]);
  CheckIdentifier(p.PRuser, IDF_NAME | IDF_WILDS_OK | IDF_BLANK_TO_UNDERSCORE, e);
  p.PRhost.Set(words[3]);
  CheckIdentifier(p.PRhost, IDF_NAME | IDF_WILDS_OK | IDF_NO_SLASH | IDF_BLANK_TO_UNDERSCORE, e);
  StrRef path(words[4]);
  p.PRmapflag = ParseMapFlag(path);
  p.PRdfile.Set(path);
  CheckIdentifier(p.PRdfile, IDF_WILDS_OK | IDF_PATH, e);
  // A pattern the maps cannot hold (too many wildcards) would match
  // nothing: an exclusion line would silently stop excluding. Refuse it
  // with the maps' own message.
  MapList::ValidateLine(p.PRuser, StrRef(), e);
  MapList::ValidateLine(p.PRhost, StrRef(), e);
  MapList::ValidateLine(p.PRdfile, StrRef(), e);
  if (e->Test()) return;
  rows->Append(&p);
}
