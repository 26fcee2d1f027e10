// Users: the user form (email, full name, job view, password, reviews) and the users listing.

#include "dmuser.h"

#include <set>
#include <string>

#include "dbfmt.h"
#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmforms.h"
#include "dmhandle.h"
#include "maplist.h"

// Moves users between their db.user and db.review rows, the text of the user form, and a listing.
// UserSpecData stands between form and rows: formatting a Spec draws field values from its Get,
// and parsing one hands them to its Set, both switching on the field code. DmUserForm fills one
// from the handle to make a form, or parses a form into one, checks it and only then writes the
// rows back. A stored password goes out as a mask, and the mask coming back stands for the stored
// digest. DmUsers drains the db.user rows through pipes while it is being constructed.
const ErrorId ErrDmUser::NameChanged = {ErrorOf(E_FAILED, 1, 1, 6, 0),
                                        "User name can't be changed from '%1'."};
const ErrorId ErrDmUser::OldClient = {ErrorOf(E_FAILED, 0, 0x25, 6, 0),
                                      "You need a 98.2 or newer client to set a password."};
const ErrorId ErrDmUser::NotUser = {ErrorOf(E_FAILED, 1, 6, 6, 0),
                                    "Not user '%1'; use -f to force delete."};

const char *const kDmPasswordMask = "******";

// Fields are parted by ";;" and their attributes by ";". Reviews is a word list and may have many
// lines; the other fields have one value each.
const char *const DmUserForm::kDefinition =
    "User;rq;ro;len:32;;Email;rq;len:32;;Update;type:date;ro;len:20;;Access;type:date;ro;len:20;;"
    "FullName;type:line;rq;len:32;;JobView;type:line;len:64;;Password;len:32;;"
    "Reviews;type:wlist;len:64;;";

const char *const DmUserForm::kComment =
    "# A Ostrand User Specification.\n"
    "#\n"
    "#  User:        The user's user name.\n"
    "#  Email:       The user's email address; for email review.\n"
    "#  Update:      The date this specification was last modified.\n"
    "#  Access:      The date this user was last active.  Read only.\n"
    "#  FullName:    The user's real name.\n"
    "#  JobView:     Selects jobs for inclusion during changelist creation.\n"
    "#  Password:    If set, user must have matching $ZQPASSWD on client.\n"
    "#  Reviews:     Listing of depot files to be reviewed by user.\n";

// In the order of the fields in kDefinition, which carries no codes of its own. Get and Set match
// field->code against these, so both lists must change together.
enum { UF_USER, UF_EMAIL, UF_UPDATE, UF_ACCESS, UF_FULLNAME, UF_JOBVIEW, UF_PASSWORD, UF_REVIEWS };

// For names that come from a form or are about to be given one; GetUser checks a name it looks up
// with IDF_BLANK_TO_UNDERSCORE alone.
static const int kNameFlags = IDF_NAME | IDF_BLANK_TO_UNDERSCORE;

UserSpecData::UserSpecData(int dates) : datesAllowed(dates), reviews(DmSchema(DBT_REVIEW)) {}

UserSpecData::~UserSpecData() {}

// Returns 1 with words[0] set, or 0 when the field has no line n. Reviews has a line per row,
// until n runs past the array; each is built in work, so the next one overwrites it.
int UserSpecData::Get(SpecElem *field, int n, const char **words, const char **) {
  const char *v = nullptr;
  if (field->code == UF_REVIEWS) {
    const DmrReview *r = (const DmrReview *)reviews.Get(n);
    if (!r) return 0;
    // A row with flag 1 and path //depot/a comes out as "-//depot/a", with flag 2 as "+//depot/a",
    // and with another flag as the bare path.
    work.Set(r->RVmapflag == 1 ? "-" : r->RVmapflag == 2 ? "+" : "");
    work.Append(r->RVdfile);
    words[0] = work.Text();
    return 1;
  }
  if (n) return 0;
  switch (field->code) {
    case UF_USER:
      v = user.USuser.Text();
      break;
    case UF_EMAIL:
      v = user.USemail.Text();
      break;
    case UF_UPDATE:
      v = user.USupdate ? FmtDate(user.USupdate) : "";
      break;
    case UF_ACCESS:
      v = user.USaccess ? FmtDate(user.USaccess) : "";
      break;
    case UF_FULLNAME:
      v = user.USfullname.Text();
      break;
    case UF_JOBVIEW:
      v = user.USjobview.Text();
      break;
    case UF_PASSWORD:
      // The digest itself is never shown.
      v = user.USpassword.Length() ? kDmPasswordMask : "";
      break;
  }
  // An empty value counts as no value, so an unset JobView or a time of 0 gives the formatter
  // nothing.
  if (!v || !*v) return 0;
  words[0] = v;
  return 1;
}

void UserSpecData::Set(SpecElem *field, int, const char **words, Error *e) {
  if (e->Test()) return;
  StrRef w(words[0]);
  switch (field->code) {
    case UF_USER:
      user.USuser.Set(w);
      CheckIdentifier(user.USuser, kNameFlags, e);
      break;
    case UF_EMAIL:
      user.USemail.Set(w);
      break;
    case UF_UPDATE:
      // Without datesAllowed the text is not even parsed: a malformed date raises no error, and
      // the time Update stored beforehand stays.
      if (datesAllowed) user.USupdate = ParseDate(w, e);
      break;
    case UF_ACCESS:
      if (datesAllowed) user.USaccess = ParseDate(w, e);
      break;
    case UF_FULLNAME:
      user.USfullname.Set(w);
      break;
    case UF_JOBVIEW:
      user.USjobview.Set(w);
      break;
    case UF_PASSWORD:
      // Kept as typed because the next lines turn USpassword into a digest, while Update must
      // still tell an empty or masked entry from a new password. Update also compares USpassword
      // with the mask, which relies on HashPassword leaving the mask as it is.
      typedPassword.Set(w);
      user.USpassword.Set(w);
      HashPassword(user.USpassword);
      break;
    case UF_REVIEWS: {
      DmrReview r;
      r.RVtype = 0;
      r.RVmapflag = ParseMapFlag(w);
      r.RVdfile.Set(w);
      CheckIdentifier(r.RVdfile, IDF_WILDS_OK | IDF_PATH, e);
      // Review patterns are joined with the files of changes: one the maps
      // cannot hold is refused here, with their message.
      MapList::ValidateLine(r.RVdfile, StrRef(), e);
      // The row is added without its user; PutReviews is given the name separately.
      if (!e->Test()) reviews.Append(&r);
      break;
    }
  }
}

StrBuf *DmUserForm::Format(UserSpecData *data) {
  StrBuf *out = new StrBuf;
  spec->Format(data, out);
  return out;
}

// Null stands for both a missing user and a failure; e tells them apart. Reviews are read under
// data.user.USuser, the name as GetUser checked it, not under the caller's spelling.
StrBuf *DmUserForm::Get(const StrPtr &name, Error *e) {
  if (e->Test()) return nullptr;
  UserSpecData data(0);
  if (!handle->GetUser(name, &data.user, e)) return nullptr;
  handle->GetReviews(data.user.USuser, &data.reviews, e);
  if (e->Test()) return nullptr;
  return Format(&data);
}

// Reads and stores no rows. For user bob and client ws the email becomes bob@ws; both times are 0,
// so the form shows no dates.
StrBuf *DmUserForm::GetNew(const StrPtr &name, const StrPtr &client, Error *e) {
  if (e->Test()) return nullptr;
  UserSpecData data(0);
  data.user.USuser.Set(name);
  CheckIdentifier(data.user.USuser, kNameFlags, e);
  if (e->Test()) return nullptr;
  DmHandle::SetUserDefaults(data.user, client);
  return Format(&data);
}

void DmUserForm::Update(const StrPtr &cmdUser, const StrPtr &text, int force, int passwordsAllowed,
                        StrBuf *out, Error *e) {
  if (e->Test()) return;
  UserSpecData data(force);
  // Set before the parse, so that a form without an Update date gets the present time, while a
  // date typed in a forced form replaces it.
  data.user.USupdate = data.user.USaccess = handle->Now();
  StrBuf copy(text);
  spec->Parse(copy.Text(), &data, e, 1);
  if (!e->Test() && !force && data.user.USuser != cmdUser)
    e->Set(ErrDmUser::NameChanged) << cmdUser;
  DmHandle::CheckPathsUnder(DmHandle::AllFilesPath(), data.reviews, e);
  if (!e->Test() && !passwordsAllowed && data.typedPassword.Length() &&
      data.typedPassword != kDmPasswordMask)
    e->Set(ErrDmUser::OldClient);
  // The parse and the checks above all end here, before the first write, so a refused form leaves
  // the tables as they were.
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "user";
    return;
  }

  // The mask keeps a stored password; a user not yet stored has none.
  if (data.user.USpassword == kDmPasswordMask) {
    DmrUser stored;
    // GetUser returns 0 on failure too; clearing the password then has no effect, since the next
    // line returns. For a stored user the mask is left in place, and PutUser swaps it for the
    // digest.
    if (!handle->GetUser(data.user.USuser, &stored, e)) data.user.USpassword.Clear();
    if (e->Test()) return;
  }
  // Reviews go first because their result feeds PutUser's force. A form that changes nothing but
  // Reviews would otherwise match the stored db.user row, be reported as "not changed" and keep
  // its old Update time.
  int reviewsChanged = handle->PutReviews(data.user.USuser, data.reviews, e);
  int wrote = handle->PutUser(data.user, force || reviewsChanged, e);
  if (e->Test()) return;
  out->Set("User ");
  out->Append(data.user.USuser);
  out->Append(wrote ? " saved." : " not changed.");
}

// An unknown user and a user with open files are reported in out, with e left clear; a name other
// than the command's own, without force, is an error in e.
void DmUserForm::Delete(const StrPtr &name, const StrPtr &cmdUser, int force, StrBuf *out,
                        Error *e) {
  if (e->Test()) return;
  // The locks are held to the end of the method, so the finding that the user has no open files
  // still stands when the rows are deleted.
  DmLocks locks(handle);
  locks.GetDb(DBT_USER, 2, e);
  locks.GetDb(DBT_REVIEW, 2, e);
  DbTable *working = locks.GetDb(DBT_WORKING, 1, e);
  if (e->Test()) return;

  DmrUser u;
  if (!handle->GetUser(name, &u, e)) {
    if (e->Test()) return;
    out->Set("User ");
    out->Append(u.USuser);
    out->Append(" doesn't exist.");
    return;
  }
  if (!force && u.USuser != cmdUser) {
    e->Set(ErrDmUser::NotUser) << u.USuser;
    return;
  }
  // A set counts each client once: three files open on one client and one on another give 2.
  std::set<std::string> clients;
  working->Position(nullptr);
  DmrWorking w;
  while (working->Scan(&w, e))
    if (w.WOuser == u.USuser) clients.insert(std::string(w.WOclient.Text(), w.WOclient.Length()));
  if (e->Test()) return;

  // Either branch below completes this text. If a delete fails, out is left at "User NAME" and e
  // holds the reason.
  out->Set("User ");
  out->Append(u.USuser);
  if (!clients.empty()) {
    out->Append(" has file(s) open on ");
    *out << (int)clients.size();
    out->Append(" client(s) and can't be deleted.");
    return;
  }
  handle->DeleteReviews(u.USuser, e);
  handle->DeleteUser(u, e);
  if (e->Test()) return;
  out->Append(" deleted.");
}

// DmUsers

DmUsers::DmUsers(DmHandle *h, const StrPtr *pattern, Error *e) : DmQuery("no such user(s)") {
  if (e->Test()) return;
  if (pattern) {
    MapList::ValidateLine(*pattern, StrRef(), e);
    if (e->Test()) return;
    map = new MapList;
    map->Insert(*pattern, StrRef());
  }
  // The lock lasts no longer than the constructor, which is why the rows are drained here and not
  // read as the caller asks for them.
  DmLocks locks(h);
  DbTable *t = locks.GetDb(DBT_USER, 1, e);
  if (e->Test()) return;
  DbPipe *p = new DbPipeDb(t);
  if (map) {
    // Each pipe takes the one before it as its source, so the check sees only the rows the map
    // scan passes on.
    p = new DbPipeMapScan(p, "USuser", map, 0, defaultReason);
    p = new DbPipeMapCheck(p, "USuser", map, 0, defaultReason);
  }
  Drain(p, 0, e);
  CheckRecordSize(sizeof(DmrUser), "DmrUser");
}

DmUsers::~DmUsers() {
  // The pipes refer to the map: they go first.
  delete top;
  // The base class destructor runs after this one and must not find a pointer to deleted pipes.
  top = nullptr;
  delete map;
}

void DmUsers::Format(const void *rec, StrBuf *out) const {
  const DmrUser *u = (const DmrUser *)rec;
  out->Set(u->USuser);
  out->Append(" <");
  out->Append(u->USemail);
  out->Append("> (");
  out->Append(u->USfullname);
  out->Append(") accessed ");
  out->Append(FmtDay(u->USaccess));
}
