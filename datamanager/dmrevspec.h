// Revision specifications: the "#" and "@" part of a file argument, parsed
// into at most four elements, each a kind, a relative operator and a
// value. The query pipes restrict revisions by them (dmpipe.h).
#pragma once

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmHandle;
class MapList;

struct ErrDmRevSpec {
  static const ErrorId Unintelligible;  // "Unintelligible revision specification '%1'."
  static const ErrorId NotAllowed;      // "A revision specification (# or @) cannot be used here."
  static const ErrorId NoRange;         // "A revision range cannot be used here."
  static const ErrorId NoRelative;      // "Can't yet do relative operations on '%1'."
  static const ErrorId BadAt;           // "Invalid changelist/client/label/date '@%1'."
};

enum DmRevKind {
  DRK_NONE = 0,
  DRK_REV = 1,     // #number ("none" is 0)
  DRK_CHANGE = 2,  // @change ("default" is 0)
  DRK_DATE = 3,    // @date, @now
  DRK_LABEL = 4,   // @label
  DRK_CLIENT = 5,  // @client: the revisions another client has
  DRK_HAVE = 6,    // #have: the revisions this client has
  DRK_HEAD = 7,    // #head
  DRK_ACTION = 8,  // #add, #edit, ...: the last revision with that action
};

enum DmRevOp {
  DRO_NONE = 0,
  DRO_EQ = 1,  // "="
  DRO_GE = 2,  // ">="
  DRO_GT = 3,  // ">"
  DRO_LE = 4,  // "<="
  DRO_LT = 5,  // "<"
};

// What a command accepts as a revision part, and how a lone element is
// read.
enum DmRevAllowance {
  DRA_NONE = 0,   // no revision part (1 is the same)
  DRA_NONE1 = 1,  //
  DRA_ONE = 2,    // one element without operator
  DRA_ANY = 3,    // anything
  DRA_UPTO = 4,   // anything; a lone element becomes "<=" (up to it)
  DRA_EXACT = 5,  // anything; a lone element becomes "=" (exactly it)
};

// One element. Owned by the DmPathMaps that parsed it.
class DmRevSpec {
 public:
  DmRevSpec();
  ~DmRevSpec();
  DmRevSpec(const DmRevSpec &) = delete;
  DmRevSpec &operator=(const DmRevSpec &) = delete;

  // Parses one element's text (without marker and operator; the operator
  // is already set). isHash: the element follows "#" (else "@"). The
  // handle looks names up for "@" (clients and labels have their access
  // time refreshed); it may be null only for "#" elements.
  void Parse(int isHash, DmHandle *h, const StrPtr &text, Error *e);

  int kind;
  int op;
  // Kind 5: the one line (empty) -> //client/...
  MapList *clientMap;
  // Kind 4: LAname is the label's name.
  DmrLabel *label;
  // RErev (kind 1), REchange (2), REdate (3) or REaction (8).
  DmrRev *rev;
};

// The operator's text ("", "=", ">=", ">", "<=", "<").
const char *DmRevOpText(int op);
