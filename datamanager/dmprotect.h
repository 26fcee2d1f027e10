// Protections: which depot files a user may see (the list map) and where a
// command's right is granted (the access map), computed once per command
// from db.group and db.protect; the rows of db.protect; and the
// protections form that super users edit.
#pragma once

#include "dbrows.h"
#include "error.h"
#include "spec.h"
#include "strbuf.h"

class DbRecordArray;
class DbTableSet;
class DmClient;
class DmHandle;
class MapList;

struct ErrDmProtect {
  static const ErrorId NoPermission;  // "You don't have permission for this operation."
  static const ErrorId Indicator;     // "Indicator must be 'user' or 'group', not '%1'."
  static const ErrorId Unprotected;   // warning: db.protect is empty
};

// A command asks for one right bit (RT_LIST ... RT_SUPER of dbfmt.h), or
// for any permission at all.
enum { DM_RIGHT_ANY = 127 };

// Fills `access` and `list` (given empty; the caller owns them) and the
// user's maximum results from the groups (0 unlimited). Tables db.group
// and db.protect are read-locked for the call only.
//
// - `peer` is matched in its IPv4 form (see DmPeerIPv4).
// - An empty db.protect grants everything to everyone ("..." in both
//   maps): the first-run state, before any protections are set.
// - No line granting `right` (or list, for the list map): NoPermission,
//   and the maps are left as far as they were built.
void DmGetAccess(DmHandle *h, const StrPtr &peer, const StrPtr &user, int right, MapList *access,
                 MapList *list, int *maxResults, Error *e);
// The same over a table set (the handle's, or a test's own).
void DmGetAccess(DbTableSet *tables, const StrPtr &peer, const StrPtr &user, int right,
                 MapList *access, MapList *list, int *maxResults, Error *e);

// The user's groups, direct and through subgroups (each once, sorted),
// and the largest GRmaxr among the rows reached (0 when none limits).
// Used by DmGetAccess; exposed for the group listing and its tests.
void DmUserGroups(DbTableSet *tables, const StrPtr &user, DbRecordArray *groups, int *maxResults,
                  Error *e);

// The right check alone, for commands that need a right but no file
// argument (the admin command asks for RT_SUPER): NoPermission unless
// the client's user has `right` from the client's peer address.
void DmCheckRight(DmHandle *h, DmClient *client, int right, Error *e);

// The rows of db.protect are read and written by DmHandle::GetProtections
// and DmHandle::PutProtections (sequence order, rewritten from the first
// line that differs).

// 1 when db.protect holds no row. The server calls DmWarnUnprotected at
// every start: while the table is empty it writes ErrDmProtect::Unprotected
// to the error log (everyone may then do everything, super included).
int DmProtectionsEmpty(DbTableSet *tables, Error *e);
void DmWarnUnprotected(DbTableSet *tables, Error *e);

// Binds the protections form to db.protect rows: line i is row i.
class ProtectSpecData : public SpecData {
 public:
  // rows: a db.protect array, not owned.
  explicit ProtectSpecData(DbRecordArray *rows) : rows(rows) {}
  ~ProtectSpecData() override;

  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

 private:
  DbRecordArray *rows;
  StrBuf work;  // the formatted path word
};

// The protect command's form and its update callback.
class DmProtectForm {
 public:
  static const char *const kDefinition;  // "Protections;type:wlist;words:5;..."
  static const char *const kComment;     // the comment sent with the form

  // spec: built by the handler from kDefinition and kComment; not owned.
  DmProtectForm(DmHandle *h, Spec *spec) : handle(h), spec(spec) {}

  // A new form text (the caller deletes it), or null when db.protect is
  // empty or on error.
  StrBuf *Get(Error *e);
  // The form offered while db.protect is empty: write for every user from
  // every host, and super for `user`.
  StrBuf *GetDefault(const StrPtr &user, Error *e);
  // Parses and stores the form; out is "Protections saved." or
  // "Protections not changed.". A parse error gets ErrDmForm::BadSpec
  // ("protections") and nothing is stored. The caller has checked the
  // user's super right first (DmCheckRight with RT_SUPER; an empty table
  // grants it to everyone, so the first protections can be set).
  void Update(const StrPtr &text, StrBuf *out, Error *e);

 private:
  DmHandle *handle;
  Spec *spec;
};
