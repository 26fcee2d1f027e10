// Row structures: one member per column of each table's current schema,
// in column order, laid out as the schema lays out its in-memory records.
#pragma once

#include <cstdint>

#include "strbuf.h"

// Gives typed access to table rows that the table layer itself handles as void pointers. The
// column lists in dbtables.cc repeat these members in the same order, and member positions are
// worked out from those lists, so a column added, moved or retyped here must change there too.
// Strings are StrBuf, integers int32_t and single-byte codes unsigned char. Swapping two members
// of one type leaves sizeof unchanged, so comparing sizes cannot reveal it.
struct DmrCounters {
  StrBuf COname;
  int32_t COvalue = 0;
};

struct DmrLogger {
  int32_t LGseq = 0;
  StrBuf LGkey;
  StrBuf LGattr;
};

struct DmrUser {
  StrBuf USuser;
  StrBuf USemail;
  StrBuf USjobview;
  int32_t USupdate = 0;
  int32_t USaccess = 0;
  StrBuf USfullname;
  StrBuf USpassword;
};

struct DmrGroup {
  StrBuf GRuser;
  StrBuf GRgroup;
  int32_t GRissub = 0;
  int32_t GRmaxr = 0;
};

struct DmrDepot {
  StrBuf DPname;
  int32_t DPtype = 0;
  StrBuf DPaddr;
  StrBuf DPmap;
};

struct DmrDomain {
  StrBuf DOname;
  unsigned char DOtype = 0;
  StrBuf DOhost;
  StrBuf DOmount;
  StrBuf DOowner;
  int32_t DOupdate = 0;
  int32_t DOaccess = 0;
  int32_t DOoptions = 0;
  StrBuf DOdesc;
};

struct DmrView {
  StrBuf VIname;
  int32_t VIseq = 0;
  int32_t VImapflag = 0;
  StrBuf VIvfile;
  StrBuf VIdfile;
};

struct DmrReview {
  StrBuf RVuser;
  int32_t RVseq = 0;
  int32_t RVmapflag = 0;
  StrBuf RVdfile;
  unsigned char RVtype = 0;
};

struct DmrHave {
  StrBuf HAcfile;
  StrBuf HAdfile;
  int32_t HArev = 0;
  int32_t HAtype = 0;
};

struct DmrLabel {
  StrBuf LAname;
  StrBuf LAfile;
  int32_t LArev = 0;
};

struct DmrInteg {
  StrBuf INtfile;
  StrBuf INffile;
  int32_t INsfrev = 0;
  int32_t INefrev = 0;
  int32_t INtrev = 0;
  unsigned char INhow = 0;
  int32_t INcomm = 0;
  int32_t INres = 0;
  int32_t INchange = 0;
};

// The first six members form the key, so rows that differ in just one of the four numbers are
// separate rows.
struct DmrInteged {
  StrBuf INtfile;
  StrBuf INffile;
  int32_t INsfrev = 0;
  int32_t INefrev = 0;
  int32_t INstrev = 0;
  int32_t INetrev = 0;
  unsigned char INhow = 0;
  int32_t INchange = 0;
};

struct DmrResolve {
  StrBuf RStfile;
  StrBuf RSffile;
  int32_t RSsfrev = 0;
  int32_t RSefrev = 0;
  int32_t RSstrev = 0;
  int32_t RSetrev = 0;
  unsigned char RShow = 0;
  int32_t RSres = 0;
  StrBuf RSbfile;
  int32_t RSbrev = 0;
};

// The key is LOdfile and LOclient. LOuser is plain data, so a put for the same pair replaces the
// row even when LOuser differs.
struct DmrLocks {
  StrBuf LOdfile;
  StrBuf LOclient;
  StrBuf LOuser;
  unsigned char LOaction = 0;
  int32_t LOislocked = 0;
};

struct DmrRev {
  StrBuf REdfile;
  int32_t RErev = 0;
  int32_t REtype = 0;
  unsigned char REaction = 0;
  int32_t REchange = 0;
  int32_t REdate = 0;
  int32_t REmodtime = 0;
  // Must stay as long as the size given in the DBT_OCTETS entries, since DbTable clears this
  // member by that size.
  unsigned char REdigest[16] = {};
  StrBuf REafile;
  StrBuf REarev;
  int32_t REatype = 0;
};

struct DmrRevcx {
  int32_t RXchange = 0;
  StrBuf RXdfile;
  int32_t RXrev = 0;
  unsigned char RXaction = 0;
};

struct DmrWorking {
  StrBuf WOcfile;
  StrBuf WOdfile;
  StrBuf WOclient;
  StrBuf WOuser;
  int32_t WOhrev = 0;
  int32_t WOwrev = 0;
  int32_t WOtype = 0;
  unsigned char WOaction = 0;
  int32_t WOchange = 0;
  int32_t WOmodtime = 0;
  int32_t WOislocked = 0;
};

// The lock row that goes with a working row.
inline DmrLocks LockRowOf(const DmrWorking &w) {
  // All five columns are filled, so the result is complete for a put and its key for a delete.
  DmrLocks l;
  l.LOdfile.Set(w.WOdfile);
  l.LOclient.Set(w.WOclient);
  l.LOuser.Set(w.WOuser);
  l.LOaction = w.WOaction;
  l.LOislocked = w.WOislocked;
  return l;
}

struct DmrChange {
  int32_t CHchange = 0;
  int32_t CHkey = 0;
  StrBuf CHclient;
  StrBuf CHuser;
  int32_t CHdate = 0;
  unsigned char CHstatus = 0;
  StrBuf CHdesc;
};

struct DmrDesc {
  int32_t DEkey = 0;
  StrBuf DEdesc;
};

// Serves db.job and db.jobpend, so a change here changes both.
struct DmrJob {
  StrBuf JOjob;
  StrBuf JOuser;
  int32_t JOdate = 0;
  unsigned char JOstatus = 0;
  StrBuf JOdesc;
};

struct DmrJobdesc {
  StrBuf JDjob;
  StrBuf JDdesc;
};

// Serves db.fix and db.fixrev, which hold the same columns and differ in whether FXjob or FXchange
// is compared first.
struct DmrFix {
  StrBuf FXjob;
  int32_t FXchange = 0;
  int32_t FXdate = 0;
  StrBuf FXstatus;
  StrBuf FXclient;
  StrBuf FXuser;
};

struct DmrBoddate {
  StrBuf BDkey;
  int32_t BDattr = 0;
  int32_t BDdate = 0;
};

struct DmrBodtext {
  StrBuf BTkey;
  int32_t BTattr = 0;
  StrBuf BTtext;
};

// All three members form the key, so changing one means deleting the old row and putting a new
// one.
struct DmrIxdate {
  int32_t IDdate = 0;
  int32_t IDattr = 0;
  StrBuf IDvalue;
};

struct DmrIxtext {
  StrBuf ITword;
  int32_t ITattr = 0;
  StrBuf ITvalue;
};

struct DmrProtect {
  int32_t PRseq = 0;
  int32_t PRgroup = 0;
  StrBuf PRuser;
  StrBuf PRhost;
  unsigned char PRperm = 0;
  int32_t PRmapflag = 0;
  StrBuf PRdfile;
};

struct DmrTrigger {
  int32_t TRseq = 0;
  StrBuf TRtrigger;
  int32_t TRmapflag = 0;
  StrBuf TRdfile;
  StrBuf TRaction;
};

// The row of the table of small revisions ("tiny.db"), outside the catalogue.
struct DmrTiny {
  StrBuf DBkey;
  StrBuf DBvalue;
};
