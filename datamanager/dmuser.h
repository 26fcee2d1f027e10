// Users: the user form (email, full name, job view, password, reviews)
// and the users listing.
//
// The stored password digest never leaves the server through these: the
// form shows "******" for a stored password, and "******" given back keeps
// the stored digest.
#pragma once

#include "dbrecordarray.h"
#include "dbrows.h"
#include "dmquery.h"
#include "spec.h"
#include "strbuf.h"

class DmHandle;
class MapList;

struct ErrDmUser {
  static const ErrorId NameChanged;  // "User name can't be changed from '%1'."
  static const ErrorId OldClient;    // "You need a 98.2 or newer client to set a password."
  static const ErrorId NotUser;      // "Not user '%1'; use -f to force delete."
};

// The text a stored password shows as, and that keeps it.
extern const char *const kDmPasswordMask;  // "******"

// Binds the user form to a db.user row and the user's db.review rows.
class UserSpecData : public SpecData {
 public:
  // datesAllowed: Update and Access are taken from the form (forced
  // updates); otherwise their values are ignored.
  explicit UserSpecData(int datesAllowed);
  ~UserSpecData() override;

  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

  int datesAllowed;
  DmrUser user;
  DbRecordArray reviews;  // db.review rows
  // The Password field as typed (before it is turned into a digest).
  StrBuf typedPassword;

 private:
  StrBuf work;
};

class DmUserForm {
 public:
  static const char *const kDefinition;
  static const char *const kComment;

  // spec: built by the handler from kDefinition and kComment; not owned.
  DmUserForm(DmHandle *h, Spec *spec) : handle(h), spec(spec) {}

  // A new form text (the caller deletes it), or null when the user does
  // not exist or on error.
  StrBuf *Get(const StrPtr &user, Error *e);
  // The form of a user not yet stored: email user@client, full name the
  // user name.
  StrBuf *GetNew(const StrPtr &user, const StrPtr &client, Error *e);
  // Stores the form for the command's user (another user only with
  // force); out is "User NAME saved." or "User NAME not changed.". With
  // passwordsAllowed 0 (an old client) only an empty or masked Password
  // passes. A typed password is stored as its digest; exactly 32
  // hexadecimal digits are taken as a digest already.
  void Update(const StrPtr &cmdUser, const StrPtr &text, int force, int passwordsAllowed,
              StrBuf *out, Error *e);
  // out is "User NAME deleted.", "User NAME doesn't exist." or "User NAME
  // has file(s) open on N client(s) and can't be deleted.".
  void Delete(const StrPtr &user, const StrPtr &cmdUser, int force, StrBuf *out, Error *e);

 private:
  StrBuf *Format(UserSpecData *data);

  DmHandle *handle;
  Spec *spec;
};

// The users listing: every user in name order, or those whose name the
// pattern (wildcards of the view maps) matches. Records are db.user rows
// (DmrUser).
class DmUsers : public DmQuery {
 public:
  // pattern may be null. A pattern the maps cannot hold is refused with
  // the maps' message.
  DmUsers(DmHandle *h, const StrPtr *pattern, Error *e);
  ~DmUsers() override;
  // "name <email> (full name) accessed YYYY/MM/DD".
  void Format(const void *rec, StrBuf *out) const override;

 private:
  MapList *map = nullptr;
};
