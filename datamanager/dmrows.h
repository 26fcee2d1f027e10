// The data manager's view of the table rows: the row structures of the
// catalogue (dbrows.h) under their data-manager names, the string column
// types, and the schemas that arrays of rows are made with.
#pragma once

#include "dbrecord.h"
#include "dbrows.h"
#include "dbtables.h"
#include "strbuf.h"

// String columns of the rows. They carry nothing beyond the text, so they
// are the row's own StrBuf; the names say what a column holds.
using DmFileName = StrBuf;     // depot and client paths
using DmUserName = StrBuf;     // user and group names
using DmDomainName = StrBuf;   // client, label, branch and depot names, host patterns
using DmJobName = StrBuf;      // job names
using DmPassword = StrBuf;     // USpassword: a 32-digit MD5 or empty
using DmFixStatus = StrBuf;    // FXstatus
using DmDescription = StrBuf;  // CHdesc, DEdesc, JDdesc

// The current schema of a catalogue table: the schema that a DbRecordArray
// of that table's rows is made with, e.g.
//   DbRecordArray views(DmSchema(DBT_VIEW));
// REQUIRES: 0 <= table < DBT_NTABLES.
inline const DbRecord *DmSchema(int table) {
  return dbTables()[table].Current();
}

// Domain types (DOtype).
enum DmDomainType {
  DMD_CLIENT = 'c',
  DMD_LABEL = 'l',
  DMD_BRANCH = 'b',
  DMD_DEPOT = 'd',
  DMD_TYPEMAP = 't',
};

// Existence modes of the lookups: report nothing, report that the object
// does not exist, or report it with the command that creates it.
enum DmExistMode {
  DMX_QUIET = 0,
  DMX_MUST_EXIST = 1,
  DMX_CREATE_HINT = 2,
};

// Operations of UpdateHave and UpdateLabel.
enum DmRowOp {
  DMO_PUT = 0,
  DMO_REPLACE = 1,
  DMO_DELETE = 2,
};

// Map flags of ordered lists (views, reviews, triggers, protections).
enum DmMapFlag {
  DMF_MAP = 0,
  DMF_UNMAP = 1,    // a line written with a leading "-"
  DMF_OVERLAY = 2,  // a line written with a leading "+"
};

// Field code of a job's status in db.bodtext and db.ixtext.
const int kDmJobStatusCode = 102;
