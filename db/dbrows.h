// Row structures: one member per column of each table's current schema,
// in column order, laid out as the schema lays out its in-memory records.
#pragma once

#include <cstdint>

#include "strbuf.h"

struct DmrCounters {
  StrBuf COname;
  int32_t COvalue;
};

struct DmrLogger {
  int32_t LGseq;
  StrBuf LGkey;
  StrBuf LGattr;
};

struct DmrUser {
  StrBuf USuser;
  StrBuf USemail;
  StrBuf USjobview;
  int32_t USupdate;
  int32_t USaccess;
  StrBuf USfullname;
  StrBuf USpassword;
};

struct DmrGroup {
  StrBuf GRuser;
  StrBuf GRgroup;
  int32_t GRissub;
  int32_t GRmaxr;
};

struct DmrDepot {
  StrBuf DPname;
  int32_t DPtype;
  StrBuf DPaddr;
  StrBuf DPmap;
};

struct DmrDomain {
  StrBuf DOname;
  unsigned char DOtype;
  StrBuf DOhost;
  StrBuf DOmount;
  StrBuf DOowner;
  int32_t DOupdate;
  int32_t DOaccess;
  int32_t DOoptions;
  StrBuf DOdesc;
};

struct DmrView {
  StrBuf VIname;
  int32_t VIseq;
  int32_t VImapflag;
  StrBuf VIvfile;
  StrBuf VIdfile;
};

struct DmrReview {
  StrBuf RVuser;
  int32_t RVseq;
  int32_t RVmapflag;
  StrBuf RVdfile;
  unsigned char RVtype;
};

struct DmrHave {
  StrBuf HAcfile;
  StrBuf HAdfile;
  int32_t HArev;
  int32_t HAtype;
};

struct DmrLabel {
  StrBuf LAname;
  StrBuf LAfile;
  int32_t LArev;
};

struct DmrInteg {
  StrBuf INtfile;
  StrBuf INffile;
  int32_t INsfrev;
  int32_t INefrev;
  int32_t INtrev;
  unsigned char INhow;
  int32_t INcomm;
  int32_t INres;
  int32_t INchange;
};

struct DmrInteged {
  StrBuf INtfile;
  StrBuf INffile;
  int32_t INsfrev;
  int32_t INefrev;
  int32_t INstrev;
  int32_t INetrev;
  unsigned char INhow;
  int32_t INchange;
};

struct DmrResolve {
  StrBuf RStfile;
  StrBuf RSffile;
  int32_t RSsfrev;
  int32_t RSefrev;
  int32_t RSstrev;
  int32_t RSetrev;
  unsigned char RShow;
  int32_t RSres;
  StrBuf RSbfile;
  int32_t RSbrev;
};

struct DmrLocks {
  StrBuf LOdfile;
  StrBuf LOclient;
  StrBuf LOuser;
  unsigned char LOaction;
  int32_t LOislocked;
};

struct DmrRev {
  StrBuf REdfile;
  int32_t RErev;
  int32_t REtype;
  unsigned char REaction;
  int32_t REchange;
  int32_t REdate;
  int32_t REmodtime;
  unsigned char REdigest[16];
  StrBuf REafile;
  StrBuf REarev;
  int32_t REatype;
};

struct DmrRevcx {
  int32_t RXchange;
  StrBuf RXdfile;
  int32_t RXrev;
  unsigned char RXaction;
};

struct DmrWorking {
  StrBuf WOcfile;
  StrBuf WOdfile;
  StrBuf WOclient;
  StrBuf WOuser;
  int32_t WOhrev;
  int32_t WOwrev;
  int32_t WOtype;
  unsigned char WOaction;
  int32_t WOchange;
  int32_t WOmodtime;
  int32_t WOislocked;
};

struct DmrChange {
  int32_t CHchange;
  int32_t CHkey;
  StrBuf CHclient;
  StrBuf CHuser;
  int32_t CHdate;
  unsigned char CHstatus;
  StrBuf CHdesc;
};

struct DmrDesc {
  int32_t DEkey;
  StrBuf DEdesc;
};

struct DmrJob {
  StrBuf JOjob;
  StrBuf JOuser;
  int32_t JOdate;
  unsigned char JOstatus;
  StrBuf JOdesc;
};

struct DmrJobdesc {
  StrBuf JDjob;
  StrBuf JDdesc;
};

struct DmrFix {
  StrBuf FXjob;
  int32_t FXchange;
  int32_t FXdate;
  StrBuf FXstatus;
  StrBuf FXclient;
  StrBuf FXuser;
};

struct DmrBoddate {
  StrBuf BDkey;
  int32_t BDattr;
  int32_t BDdate;
};

struct DmrBodtext {
  StrBuf BTkey;
  int32_t BTattr;
  StrBuf BTtext;
};

struct DmrIxdate {
  int32_t IDdate;
  int32_t IDattr;
  StrBuf IDvalue;
};

struct DmrIxtext {
  StrBuf ITword;
  int32_t ITattr;
  StrBuf ITvalue;
};

struct DmrProtect {
  int32_t PRseq;
  int32_t PRgroup;
  StrBuf PRuser;
  StrBuf PRhost;
  unsigned char PRperm;
  int32_t PRmapflag;
  StrBuf PRdfile;
};

struct DmrTrigger {
  int32_t TRseq;
  StrBuf TRtrigger;
  int32_t TRmapflag;
  StrBuf TRdfile;
  StrBuf TRaction;
};

// The row of the table of small revisions ("tiny.db"), outside the catalogue.
struct DmrTiny {
  StrBuf DBkey;
  StrBuf DBvalue;
};
