// Field formats: the text forms of the small encoded values held in table
// columns (file types, actions, rights, options, numbers, revisions), their
// parsers, and the identifier rules.
//
// Formatters that return const char * use ten rotating static buffers of 40
// characters: a value stays valid for ten further formatter calls.
#pragma once

#include "error.h"
#include "strbuf.h"

// A name table: names in index order, ended by a null pointer.
typedef const char *const DbNameTable[];

struct DbOption {
  const char *name;
  int mask;
  int value;
};

extern const DbOption dbClientOptions[];
extern const DbOption dbLineEnds[];
extern const DbOption dbLabelOptions[];

extern DbNameTable dbActionNames;        // add edit delete branch integrate import
extern DbNameTable dbDepotTypeNames;     // local remote
extern DbNameTable dbChangeStatusNames;  // pending submitted
extern DbNameTable dbOldJobStatusNames;  // open closed suspended
extern DbNameTable dbReviewTypeNames;    // review
extern DbNameTable dbMapFlagNames;       // "" "-" "+"
extern DbNameTable dbHowNames;           // merged theirs yours edit, with gaps
extern DbNameTable dbIntegHowNames;      // integration directions 0-12

// Integration directions (INhow).
enum DbIntegHow {
  INH_MERGE_FROM,
  INH_MERGE_INTO,
  INH_BRANCH_FROM,
  INH_BRANCH_INTO,
  INH_COPY_FROM,
  INH_COPY_INTO,
  INH_IGNORED,
  INH_IGNORED_BY,
  INH_DELETE_FROM,
  INH_DELETE_INTO,
  INH_EDIT_INTO,
  INH_ADD_INTO,
  INH_EDIT_FROM
};

// Rights (protection masks).
enum DbRight {
  RT_LIST = 1,
  RT_READ = 2,
  RT_BRANCH = 4,
  RT_OPEN = 8,
  RT_WRITE = 16,
  RT_REVIEW = 32,
  RT_SUPER = 64
};

// Identifier check flags.
enum DbIdentFlags {
  IDF_BLANK_TO_UNDERSCORE = 1,
  IDF_NO_SLASH = 4,
  IDF_PATH = 8,
  IDF_REVCHARS_OK = 16,
  IDF_WILDS_OK = 32,
  IDF_NAME = 64,
};

char *FmtBuf();

int LookupName(const StrPtr &text, DbNameTable names, const char *label, Error *e);
void CheckIdentifier(StrBuf &text, int flags, Error *e);
const char *FmtOneLine(const StrPtr &text, int n);
const char *FmtInt(int v);

int ParseOptions(const StrPtr &text, const DbOption *table, const char *label, Error *e);
// Appends the names of the matching rows, blank-separated.
void FmtOptions(StrBuf &out, int bits, const DbOption *table);

int ParseAction(const StrPtr &text, Error *e);
const char *FmtAction(int action);
const char *FmtRcsRev(int n);
int ParseChangeNumber(const StrPtr &text, Error *e);
const char *FmtChangeNumber(int n);
const char *FmtChange(int n);
const char *FmtChangeLc(int n);
// Dates are seconds since 1970, shown in local time.
void SetDateNow(int &field);
const char *FmtDate(int t);      // "YYYY/MM/DD hh:mm:ss"
const char *FmtDay(int t);       // "YYYY/MM/DD"
const char *FmtDateZone(int t);  // the time zone's name at that time
int ParseDate(const StrPtr &text, Error *e);

int ParseDepotType(const StrPtr &text, Error *e);
const char *FmtDepotType(int t);

void ClearDigest(unsigned char *d);
int DigestDiffers(const unsigned char *a, const unsigned char *b);
const char *FmtDigest(const unsigned char *d);
int DigestIsSet(const unsigned char *d);

const char *FmtDomainType(int c);
const char *FmtDomainTypeLc(int c);
void FmtDomainOptions(StrBuf &out, int options, int domainType);
int ParseDomainOptions(const StrPtr &text, int domainType, Error *e);
const char *FmtLineEnd(int options);
int ParseLineEnd(const StrPtr &text, int options, Error *e);

const char *PathTail(const char *path);
int IsFixClosed(const StrPtr &status);
void SetFixClosed(StrBuf &status);

int ParseHow(const StrPtr &text, Error *e);
const char *FmtIntegHow(int how);
int MapHow(int how, int column);
int CombineHow(int accumulated, int now);
int CombineResolveHow(int *first, int second);

const char *FmtNumberedName(const char *prefix, int n);
const char *FmtOldJobStatus(int s);
int ParseMapFlagName(const StrPtr &text, Error *e);
// Strips a leading "-" (1) or "+" (2) from a pattern; 0 otherwise.
int ParseMapFlag(StrRef &pattern);
const char *FmtMapFlag(int flag);
int ParseMaxResults(const StrPtr &text, Error *e);
const char *FmtMaxResults(int n);

// Replaces a clear-text password with its digest (see dbfmt.cc).
void HashPassword(StrBuf &password);

int ConvertOldPermission(int code);
int ParsePermission(const StrPtr &text, Error *e);
const char *FmtPermission(int mask);
int ParseRevNumber(const StrPtr &text, Error *e);
const char *FmtRevNumber(int n);
const char *FmtRev(int n);
const char *FmtRevRange(int low, int high);
int ParseReviewType(const StrPtr &text, Error *e);
const char *FmtReviewType(int t);
int ParseChangeStatus(const StrPtr &text, Error *e);
const char *FmtChangeStatus(int s);

int ParseFileType(const StrPtr &text, Error *e);
void FmtFileType(StrBuf &out, int type);
const char *FmtFileType(int type);
const char *ClientTypeCode(int type, int lineEnd, int forceText);

struct ErrFmt {
  static const ErrorId BadName;
  static const ErrorId IdentTooLong;
  static const ErrorId InitialDash;
  static const ErrorId EmptyIdent;
  static const ErrorId NonPrintable;
  static const ErrorId RevChars;
  static const ErrorId Wildcards;
  static const ErrorId Slashes;
  static const ErrorId NullDir;
  static const ErrorId RelPath;
  static const ErrorId Numeric;
  static const ErrorId BadOption;
  static const ErrorId BadChange;
  static const ErrorId BadMaxResults;
  static const ErrorId BadRevNumber;
  static const ErrorId BadFileType;
  static const ErrorId BadModifier;
  static const ErrorId OneStorage;
  static const ErrorId Disallowed;
};
