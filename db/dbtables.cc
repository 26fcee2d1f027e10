// The table catalogue: every table's file, schemas of every stored version (current first), key
// order and compare function.

#include "dbtables.h"

#include <cstring>

#include "dbfmt.h"
#include "dbrows.h"

// Converters run on a current-version record just filled from an older row.

int DbConvertOldType(int t) {
  // The test looks at the bits of 0x2F, but only 0x21 is taken out and 0x04 put in, so the other
  // bits survive: 0x21 becomes 0x04 and 0x131 becomes 0x114, while 0x23 is left alone because 0x02
  // is set too. A converted value no longer matches, so a second pass changes nothing.
  if ((t & 0x2F) == 0x21) t = (t & ~0x21) | 0x04;
  return t;
}

// Version 0 has no DOaccess column. DbTable::UnpackData clears such columns beforehand, but
// setting it here keeps the result independent of what the caller left in the record.
static void CvtDomain0(void *r) {
  ((DmrDomain *)r)->DOaccess = 0;
}
// Version 0 holds the byte FXstat992 in place of the string FXstatus. Whatever that byte was, the
// converted row reads "closed".
static void CvtFix0(void *r) {
  ((DmrFix *)r)->FXstatus.Set("closed");
}
// Version 1 lacks GRissub, so its rows all read 0 there.
static void CvtGroup1(void *r) {
  ((DmrGroup *)r)->GRissub = 0;
}
// Converters are chained: each fills what its own version lacks and then calls the one for the
// next version, so a later schema change is added in one place.
static void CvtGroup0(void *r) {
  ((DmrGroup *)r)->GRmaxr = 0;
  // Version 0 lacks GRissub as well as GRmaxr, and this call supplies it.
  CvtGroup1(r);
}
// The value is 65535 in an int32_t, not -1. It differs from the 0 that an absent column would
// otherwise get, so converted rows stay distinct from rows stored with type 0.
static void CvtHave0(void *r) {
  ((DmrHave *)r)->HAtype = 0xFFFF;
}
// Version 0 has no LOaction. Without this the row would keep the 0 that UnpackData puts in absent
// columns.
static void CvtLocks0(void *r) {
  ((DmrLocks *)r)->LOaction = 1;
}
// Versions 1 and 2 have the same columns, so only the version byte in front of the row's data
// tells that PRperm still holds an old value. Rows of version 2 have no converter and keep PRperm
// as stored.
static void CvtProtect1(void *r) {
  DmrProtect *p = (DmrProtect *)r;
  // PRperm is a single byte, so the converted value has to fit in 0 to 255.
  p->PRperm = (unsigned char)ConvertOldPermission(p->PRperm);
}
// Version 0 differs from version 1 by the absent PRgroup.
static void CvtProtect0(void *r) {
  ((DmrProtect *)r)->PRgroup = 0;
  // PRperm is in the old form here too, so the version 1 step must follow.
  CvtProtect1(r);
}
// Serves versions 2 and 1, and version 0 through CvtRev0; all three lack REmodtime and hold old
// type values.
static void CvtRev2(void *r) {
  DmrRev *p = (DmrRev *)r;
  // Relies on REdate having been read from the old row already, which holds because converters run
  // after the columns are filled.
  p->REmodtime = p->REdate;
  // Both type columns are converted; doing one alone would leave a row with an old and a new value
  // side by side.
  p->REtype = DbConvertOldType(p->REtype);
  p->REatype = DbConvertOldType(p->REatype);
}
static void CvtRev0(void *r) {
  // The sizeof covers the whole member expression, giving the 16 bytes of the array and not the
  // size of a pointer.
  memset(((DmrRev *)r)->REdigest, 0, sizeof((DmrRev *)r)->REdigest);
  CvtRev2(r);
}
// The old byte USojobview is not carried over to the string USjobview, which starts empty.
// USpassword is absent from version 0 as well and stays as UnpackData cleared it.
static void CvtUser0(void *r) {
  ((DmrUser *)r)->USjobview.Clear();
}
// Version 0 has the same columns as version 1, and only the values of WOtype differ, so the
// version number alone decides whether this runs.
static void CvtWorking0(void *r) {
  DmrWorking *p = (DmrWorking *)r;
  p->WOtype = DbConvertOldType(p->WOtype);
}

// In each column list the entries stand in stored order. The fourth member is a byte size, given
// only for DBT_OCTETS columns, and the last is the position in the record, left 0 here and filled
// in by SetOffsets, which is why the lists are not const. Key columns must come first, because
// DbTable packs the leading columns as the key and the rest as data.
static DbField f_counters_0[] = {
    {"COname", DBT_KEY, 1, 0, 0},
    {"COvalue", DBT_INT, 1, 0, 0},
};

static DbField f_logger_0[] = {
    {"LGseq", DBT_INT, 1, 0, 0},
    {"LGkey", DBT_KEY, 1, 0, 0},
    {"LGattr", DBT_KEY, 1, 0, 0},
};

// USuser is the key. It must keep its type and place in every version, because DbTable packs and
// unpacks keys with the current schema before it knows which version a row has.
static DbField f_user_2[] = {
    {"USuser", DBT_KEY, 1, 0, 0},      {"USemail", DBT_TEXT, 1, 0, 0},
    {"USjobview", DBT_TEXT, 1, 0, 0},  {"USupdate", DBT_INT, 1, 0, 0},
    {"USaccess", DBT_INT, 1, 0, 0},    {"USfullname", DBT_TEXT, 1, 0, 0},
    {"USpassword", DBT_TEXT, 1, 0, 0},
};

static DbField f_group_2[] = {
    {"GRuser", DBT_KEY, 1, 0, 0},
    {"GRgroup", DBT_KEY, 1, 0, 0},
    {"GRissub", DBT_INT, 1, 0, 0},
    {"GRmaxr", DBT_INT, 1, 0, 0},
};

static DbField f_depot_0[] = {
    {"DPname", DBT_KEY, 1, 0, 0},
    {"DPtype", DBT_INT, 1, 0, 0},
    {"DPaddr", DBT_TEXT, 1, 0, 0},
    {"DPmap", DBT_TEXT, 1, 0, 0},
};

static DbField f_domain_1[] = {
    {"DOname", DBT_KEY, 1, 0, 0},   {"DOtype", DBT_BYTE, 1, 0, 0},   {"DOhost", DBT_TEXT, 1, 0, 0},
    {"DOmount", DBT_TEXT, 1, 0, 0}, {"DOowner", DBT_KEY, 1, 0, 0},   {"DOupdate", DBT_INT, 1, 0, 0},
    {"DOaccess", DBT_INT, 1, 0, 0}, {"DOoptions", DBT_INT, 1, 0, 0}, {"DOdesc", DBT_TEXT, 1, 0, 0},
};

static DbField f_view_0[] = {
    {"VIname", DBT_KEY, 1, 0, 0},  {"VIseq", DBT_INT, 1, 0, 0},   {"VImapflag", DBT_INT, 1, 0, 0},
    {"VIvfile", DBT_KEY, 1, 0, 0}, {"VIdfile", DBT_KEY, 1, 0, 0},
};

static DbField f_review_0[] = {
    {"RVuser", DBT_KEY, 1, 0, 0},  {"RVseq", DBT_INT, 1, 0, 0},   {"RVmapflag", DBT_INT, 1, 0, 0},
    {"RVdfile", DBT_KEY, 1, 0, 0}, {"RVtype", DBT_BYTE, 1, 0, 0},
};

static DbField f_have_1[] = {
    {"HAcfile", DBT_KEY, 1, 0, 0},
    {"HAdfile", DBT_KEY, 1, 0, 0},
    {"HArev", DBT_INT, 1, 0, 0},
    {"HAtype", DBT_INT, 1, 0, 0},
};

static DbField f_label_0[] = {
    {"LAname", DBT_KEY, 1, 0, 0},
    {"LAfile", DBT_KEY, 1, 0, 0},
    {"LArev", DBT_INT, 1, 0, 0},
};

static DbField f_integ_0[] = {
    {"INtfile", DBT_KEY, 1, 0, 0}, {"INffile", DBT_KEY, 1, 0, 0}, {"INsfrev", DBT_INT, 1, 0, 0},
    {"INefrev", DBT_INT, 1, 0, 0}, {"INtrev", DBT_INT, 1, 0, 0},  {"INhow", DBT_BYTE, 1, 0, 0},
    {"INcomm", DBT_INT, 1, 0, 0},  {"INres", DBT_INT, 1, 0, 0},   {"INchange", DBT_INT, 1, 0, 0},
};

static DbField f_integed_0[] = {
    {"INtfile", DBT_KEY, 1, 0, 0}, {"INffile", DBT_KEY, 1, 0, 0},  {"INsfrev", DBT_INT, 1, 0, 0},
    {"INefrev", DBT_INT, 1, 0, 0}, {"INstrev", DBT_INT, 1, 0, 0},  {"INetrev", DBT_INT, 1, 0, 0},
    {"INhow", DBT_BYTE, 1, 0, 0},  {"INchange", DBT_INT, 1, 0, 0},
};

static DbField f_resolve_0[] = {
    {"RStfile", DBT_KEY, 1, 0, 0}, {"RSffile", DBT_KEY, 1, 0, 0}, {"RSsfrev", DBT_INT, 1, 0, 0},
    {"RSefrev", DBT_INT, 1, 0, 0}, {"RSstrev", DBT_INT, 1, 0, 0}, {"RSetrev", DBT_INT, 1, 0, 0},
    {"RShow", DBT_BYTE, 1, 0, 0},  {"RSres", DBT_INT, 1, 0, 0},   {"RSbfile", DBT_KEY, 1, 0, 0},
    {"RSbrev", DBT_INT, 1, 0, 0},
};

static DbField f_locks_1[] = {
    {"LOdfile", DBT_KEY, 1, 0, 0},   {"LOclient", DBT_KEY, 1, 0, 0},   {"LOuser", DBT_KEY, 1, 0, 0},
    {"LOaction", DBT_BYTE, 1, 0, 0}, {"LOislocked", DBT_INT, 1, 0, 0},
};

// The key columns REdfile and RErev are described alike in all four versions, including the -1 on
// RErev. A new version has to repeat them exactly, or rows already stored could not be found.
static DbField f_rev_3[] = {
    {"REdfile", DBT_KEY, 1, 0, 0},   {"RErev", DBT_INT, -1, 0, 0},
    {"REtype", DBT_INT, 1, 0, 0},    {"REaction", DBT_BYTE, 1, 0, 0},
    {"REchange", DBT_INT, 1, 0, 0},  {"REdate", DBT_INT, 1, 0, 0},
    {"REmodtime", DBT_INT, 1, 0, 0}, {"REdigest", DBT_OCTETS, 1, 16, 0},
    {"REafile", DBT_KEY, 1, 0, 0},   {"REarev", DBT_KEY, 1, 0, 0},
    {"REatype", DBT_INT, 1, 0, 0},
};

static DbField f_revcx_0[] = {
    {"RXchange", DBT_INT, -1, 0, 0},
    {"RXdfile", DBT_KEY, 1, 0, 0},
    {"RXrev", DBT_INT, 1, 0, 0},
    {"RXaction", DBT_BYTE, 1, 0, 0},
};

static DbField f_working_1[] = {
    {"WOcfile", DBT_KEY, 1, 0, 0},    {"WOdfile", DBT_KEY, 1, 0, 0},
    {"WOclient", DBT_KEY, 1, 0, 0},   {"WOuser", DBT_KEY, 1, 0, 0},
    {"WOhrev", DBT_INT, 1, 0, 0},     {"WOwrev", DBT_INT, 1, 0, 0},
    {"WOtype", DBT_INT, 1, 0, 0},     {"WOaction", DBT_BYTE, 1, 0, 0},
    {"WOchange", DBT_INT, 1, 0, 0},   {"WOmodtime", DBT_INT, 1, 0, 0},
    {"WOislocked", DBT_INT, 1, 0, 0},
};

static DbField f_change_0[] = {
    {"CHchange", DBT_INT, -1, 0, 0}, {"CHkey", DBT_INT, 1, 0, 0},  {"CHclient", DBT_KEY, 1, 0, 0},
    {"CHuser", DBT_KEY, 1, 0, 0},    {"CHdate", DBT_INT, 1, 0, 0}, {"CHstatus", DBT_BYTE, 1, 0, 0},
    {"CHdesc", DBT_TEXT, 1, 0, 0},
};

static DbField f_desc_0[] = {
    {"DEkey", DBT_INT, -1, 0, 0},
    {"DEdesc", DBT_TEXT, 1, 0, 0},
};

// Shared by db.job and db.jobpend. Both use the first two columns or the first alone as key, so
// JOjob and JOuser have to stay in front.
static DbField f_job_0[] = {
    {"JOjob", DBT_KEY, 1, 0, 0},     {"JOuser", DBT_KEY, 1, 0, 0},  {"JOdate", DBT_INT, 1, 0, 0},
    {"JOstatus", DBT_BYTE, 1, 0, 0}, {"JOdesc", DBT_TEXT, 1, 0, 0},
};

static DbField f_jobdesc_0[] = {
    {"JDjob", DBT_KEY, 1, 0, 0},
    {"JDdesc", DBT_TEXT, 1, 0, 0},
};

// Shared by db.fix and db.fixrev. The packed key is FXjob then FXchange in both; only the order in
// which the two are compared differs.
static DbField f_fix_1[] = {
    {"FXjob", DBT_KEY, 1, 0, 0},    {"FXchange", DBT_INT, -1, 0, 0}, {"FXdate", DBT_INT, 1, 0, 0},
    {"FXstatus", DBT_KEY, 1, 0, 0}, {"FXclient", DBT_KEY, 1, 0, 0},  {"FXuser", DBT_KEY, 1, 0, 0},
};

static DbField f_boddate_0[] = {
    {"BDkey", DBT_KEY, 1, 0, 0},
    {"BDattr", DBT_INT, 1, 0, 0},
    {"BDdate", DBT_INT, 1, 0, 0},
};

static DbField f_bodtext_0[] = {
    {"BTkey", DBT_KEY, 1, 0, 0},
    {"BTattr", DBT_INT, 1, 0, 0},
    {"BTtext", DBT_TEXT, 1, 0, 0},
};

// Every column belongs to the key, so the stored data of a row is just its version byte.
static DbField f_ixdate_0[] = {
    {"IDdate", DBT_INT, 1, 0, 0},
    {"IDattr", DBT_INT, 1, 0, 0},
    {"IDvalue", DBT_KEY, 1, 0, 0},
};

static DbField f_ixtext_0[] = {
    {"ITword", DBT_KEY, 1, 0, 0},
    {"ITattr", DBT_INT, 1, 0, 0},
    {"ITvalue", DBT_KEY, 1, 0, 0},
};

static DbField f_protect_2[] = {
    {"PRseq", DBT_INT, 1, 0, 0},   {"PRgroup", DBT_INT, 1, 0, 0}, {"PRuser", DBT_KEY, 1, 0, 0},
    {"PRhost", DBT_KEY, 1, 0, 0},  {"PRperm", DBT_BYTE, 1, 0, 0}, {"PRmapflag", DBT_INT, 1, 0, 0},
    {"PRdfile", DBT_KEY, 1, 0, 0},
};

static DbField f_trigger_0[] = {
    {"TRseq", DBT_INT, 1, 0, 0},   {"TRtrigger", DBT_KEY, 1, 0, 0}, {"TRmapflag", DBT_INT, 1, 0, 0},
    {"TRdfile", DBT_KEY, 1, 0, 0}, {"TRaction", DBT_TEXT, 1, 0, 0},
};

// An old list describes the bytes as they were stored, so USojobview stays in it although DmrUser
// has no such member: its byte lies between USemail and USupdate and has to be read past to reach
// the later columns.
static DbField f_user_0[] = {
    {"USuser", DBT_KEY, 1, 0, 0},      {"USemail", DBT_KEY, 1, 0, 0},
    {"USojobview", DBT_BYTE, 1, 0, 0}, {"USupdate", DBT_INT, 1, 0, 0},
    {"USaccess", DBT_INT, 1, 0, 0},    {"USfullname", DBT_KEY, 1, 0, 0},
};

// Positions worked out for an old list do not fit the current structure: GRmaxr follows GRgroup
// here, while DmrGroup has GRissub between them. UnpackConvert is therefore given the current
// schema as well.
static DbField f_group_1[] = {
    {"GRuser", DBT_KEY, 1, 0, 0},
    {"GRgroup", DBT_KEY, 1, 0, 0},
    {"GRmaxr", DBT_INT, 1, 0, 0},
};

static DbField f_group_0[] = {
    {"GRuser", DBT_KEY, 1, 0, 0},
    {"GRgroup", DBT_KEY, 1, 0, 0},
};

static DbField f_domain_0[] = {
    {"DOname", DBT_KEY, 1, 0, 0},    {"DOtype", DBT_BYTE, 1, 0, 0}, {"DOhost", DBT_KEY, 1, 0, 0},
    {"DOmount", DBT_KEY, 1, 0, 0},   {"DOowner", DBT_KEY, 1, 0, 0}, {"DOupdate", DBT_INT, 1, 0, 0},
    {"DOoptions", DBT_INT, 1, 0, 0}, {"DOdesc", DBT_KEY, 1, 0, 0},
};

static DbField f_have_0[] = {
    {"HAcfile", DBT_KEY, 1, 0, 0},
    {"HAdfile", DBT_KEY, 1, 0, 0},
    {"HArev", DBT_INT, 1, 0, 0},
};

static DbField f_locks_0[] = {
    {"LOdfile", DBT_KEY, 1, 0, 0},
    {"LOclient", DBT_KEY, 1, 0, 0},
    {"LOuser", DBT_KEY, 1, 0, 0},
    {"LOislocked", DBT_INT, 1, 0, 0},
};

static DbField f_rev_2[] = {
    {"REdfile", DBT_KEY, 1, 0, 0},      {"RErev", DBT_INT, -1, 0, 0},
    {"REtype", DBT_INT, 1, 0, 0},       {"REaction", DBT_BYTE, 1, 0, 0},
    {"REchange", DBT_INT, 1, 0, 0},     {"REdate", DBT_INT, 1, 0, 0},
    {"REdigest", DBT_OCTETS, 1, 16, 0}, {"REafile", DBT_KEY, 1, 0, 0},
    {"REarev", DBT_KEY, 1, 0, 0},       {"REatype", DBT_INT, 1, 0, 0},
};

// REishead exists in versions 1 and 0 only. It has no place in DmrRev but must stay listed so that
// the columns after it are read from the right bytes.
static DbField f_rev_1[] = {
    {"REdfile", DBT_KEY, 1, 0, 0},   {"RErev", DBT_INT, -1, 0, 0},
    {"REtype", DBT_INT, 1, 0, 0},    {"REishead", DBT_BYTE, 1, 0, 0},
    {"REaction", DBT_BYTE, 1, 0, 0}, {"REchange", DBT_INT, 1, 0, 0},
    {"REdate", DBT_INT, 1, 0, 0},    {"REdigest", DBT_OCTETS, 1, 16, 0},
    {"REafile", DBT_KEY, 1, 0, 0},   {"REarev", DBT_KEY, 1, 0, 0},
    {"REatype", DBT_INT, 1, 0, 0},
};

static DbField f_rev_0[] = {
    {"REdfile", DBT_KEY, 1, 0, 0},   {"RErev", DBT_INT, -1, 0, 0},
    {"REtype", DBT_INT, 1, 0, 0},    {"REishead", DBT_BYTE, 1, 0, 0},
    {"REaction", DBT_BYTE, 1, 0, 0}, {"REchange", DBT_INT, 1, 0, 0},
    {"REdate", DBT_INT, 1, 0, 0},    {"REafile", DBT_KEY, 1, 0, 0},
    {"REarev", DBT_KEY, 1, 0, 0},    {"REatype", DBT_INT, 1, 0, 0},
};

// The same columns as version 1, kept as a list of its own so that a record with version 0 and a
// converter can be tied to it.
static DbField f_working_0[] = {
    {"WOcfile", DBT_KEY, 1, 0, 0},    {"WOdfile", DBT_KEY, 1, 0, 0},
    {"WOclient", DBT_KEY, 1, 0, 0},   {"WOuser", DBT_KEY, 1, 0, 0},
    {"WOhrev", DBT_INT, 1, 0, 0},     {"WOwrev", DBT_INT, 1, 0, 0},
    {"WOtype", DBT_INT, 1, 0, 0},     {"WOaction", DBT_BYTE, 1, 0, 0},
    {"WOchange", DBT_INT, 1, 0, 0},   {"WOmodtime", DBT_INT, 1, 0, 0},
    {"WOislocked", DBT_INT, 1, 0, 0},
};

static DbField f_fix_0[] = {
    {"FXjob", DBT_KEY, 1, 0, 0},      {"FXchange", DBT_INT, -1, 0, 0}, {"FXdate", DBT_INT, 1, 0, 0},
    {"FXstat992", DBT_BYTE, 1, 0, 0}, {"FXclient", DBT_KEY, 1, 0, 0},  {"FXuser", DBT_KEY, 1, 0, 0},
};

static DbField f_protect_1[] = {
    {"PRseq", DBT_INT, 1, 0, 0},   {"PRgroup", DBT_INT, 1, 0, 0}, {"PRuser", DBT_KEY, 1, 0, 0},
    {"PRhost", DBT_KEY, 1, 0, 0},  {"PRperm", DBT_BYTE, 1, 0, 0}, {"PRmapflag", DBT_INT, 1, 0, 0},
    {"PRdfile", DBT_KEY, 1, 0, 0},
};

static DbField f_protect_0[] = {
    {"PRseq", DBT_INT, 1, 0, 0},   {"PRuser", DBT_KEY, 1, 0, 0},    {"PRhost", DBT_KEY, 1, 0, 0},
    {"PRperm", DBT_BYTE, 1, 0, 0}, {"PRmapflag", DBT_INT, 1, 0, 0}, {"PRdfile", DBT_KEY, 1, 0, 0},
};

// Schemas and key orders.
static DbRecord r_counters_0, r_logger_0, r_user_2, r_group_2, r_depot_0, r_domain_1, r_view_0,
    r_review_0, r_have_1, r_label_0, r_integ_0, r_integed_0, r_resolve_0, r_locks_1, r_rev_3,
    r_revcx_0, r_working_1, r_change_0, r_desc_0, r_job_0, r_jobdesc_0, r_fix_1, r_boddate_0,
    r_bodtext_0, r_ixdate_0, r_ixtext_0, r_protect_2, r_trigger_0, r_user_0, r_group_1, r_group_0,
    r_domain_0, r_have_0, r_locks_0, r_rev_2, r_rev_1, r_rev_0, r_working_0, r_fix_0, r_protect_1,
    r_protect_0;
// One order per table, not per schema: k_job and k_jobpend, like k_fix and k_fixrev, compare the
// same columns in a different way.
static DbRecordDb k_counters, k_logger, k_user, k_group, k_depot, k_domain, k_view, k_review,
    k_have, k_label, k_integ, k_integed, k_resolve, k_locks, k_rev, k_revcx, k_working, k_change,
    k_desc, k_job, k_jobpend, k_jobdesc, k_fix, k_fixrev, k_boddate, k_bodtext, k_ixdate, k_ixtext,
    k_protect, k_trigger;

// Declared ahead because the table entries take the addresses of its instances, while its body
// needs the table array.
template <int N>
static int CompareKeys(const char *a, int al, const char *b, int bl);

// Each entry's CompareKeys number must equal its index in this array, so a table inserted in the
// middle means renumbering all that follow; with a wrong number a tree would be ordered by another
// table's key. The version count must match the list beside it, which starts with the current
// version because InitOrder and row writing use the first one. The flag after the row size is 1
// only for db.jobpend, which gets no file. The entry with a null name ends the array.
static DbTableDesc tables[] = {
    {"db.counters",
     1,
     {&r_counters_0},
     &k_counters,
     CompareKeys<0>,
     sizeof(DmrCounters),
     0,
     "COname"},
    {"db.logger", 1, {&r_logger_0}, &k_logger, CompareKeys<1>, sizeof(DmrLogger), 0, "LGseq"},
    {"db.user", 2, {&r_user_2, &r_user_0}, &k_user, CompareKeys<2>, sizeof(DmrUser), 0, "USuser"},
    {"db.group",
     3,
     {&r_group_2, &r_group_1, &r_group_0},
     &k_group,
     CompareKeys<3>,
     sizeof(DmrGroup),
     0,
     "GRuser,GRgroup"},
    {"db.depot", 1, {&r_depot_0}, &k_depot, CompareKeys<4>, sizeof(DmrDepot), 0, "DPname"},
    {"db.domain",
     2,
     {&r_domain_1, &r_domain_0},
     &k_domain,
     CompareKeys<5>,
     sizeof(DmrDomain),
     0,
     "DOname"},
    {"db.view", 1, {&r_view_0}, &k_view, CompareKeys<6>, sizeof(DmrView), 0, "VIname,VIseq"},
    {"db.review",
     1,
     {&r_review_0},
     &k_review,
     CompareKeys<7>,
     sizeof(DmrReview),
     0,
     "RVuser,RVseq"},
    {"db.have", 2, {&r_have_1, &r_have_0}, &k_have, CompareKeys<8>, sizeof(DmrHave), 0, "HAcfile"},
    {"db.label", 1, {&r_label_0}, &k_label, CompareKeys<9>, sizeof(DmrLabel), 0, "LAname,LAfile"},
    {"db.integ",
     1,
     {&r_integ_0},
     &k_integ,
     CompareKeys<10>,
     sizeof(DmrInteg),
     0,
     "INtfile,INffile,INsfrev"},
    {"db.integed",
     1,
     {&r_integed_0},
     &k_integed,
     CompareKeys<11>,
     sizeof(DmrInteged),
     0,
     "INtfile,INffile,INsfrev,INefrev,INstrev,INetrev"},
    {"db.resolve",
     1,
     {&r_resolve_0},
     &k_resolve,
     CompareKeys<12>,
     sizeof(DmrResolve),
     0,
     "RStfile,RSffile,RSsfrev"},
    {"db.locks",
     2,
     {&r_locks_1, &r_locks_0},
     &k_locks,
     CompareKeys<13>,
     sizeof(DmrLocks),
     0,
     "LOdfile,LOclient"},
    {"db.rev",
     4,
     {&r_rev_3, &r_rev_2, &r_rev_1, &r_rev_0},
     &k_rev,
     CompareKeys<14>,
     sizeof(DmrRev),
     0,
     "REdfile,RErev"},
    {"db.revcx",
     1,
     {&r_revcx_0},
     &k_revcx,
     CompareKeys<15>,
     sizeof(DmrRevcx),
     0,
     "RXchange,RXdfile"},
    {"db.working",
     2,
     {&r_working_1, &r_working_0},
     &k_working,
     CompareKeys<16>,
     sizeof(DmrWorking),
     0,
     "WOcfile"},
    {"db.change", 1, {&r_change_0}, &k_change, CompareKeys<17>, sizeof(DmrChange), 0, "CHchange"},
    {"db.desc", 1, {&r_desc_0}, &k_desc, CompareKeys<18>, sizeof(DmrDesc), 0, "DEkey"},
    {"db.job", 1, {&r_job_0}, &k_job, CompareKeys<19>, sizeof(DmrJob), 0, "JOjob"},
    {"db.jobpend", 1, {&r_job_0}, &k_jobpend, CompareKeys<20>, sizeof(DmrJob), 1, "JOuser,JOjob"},
    {"db.jobdesc", 1, {&r_jobdesc_0}, &k_jobdesc, CompareKeys<21>, sizeof(DmrJobdesc), 0, "JDjob"},
    {"db.fix",
     2,
     {&r_fix_1, &r_fix_0},
     &k_fix,
     CompareKeys<22>,
     sizeof(DmrFix),
     0,
     "FXjob,FXchange"},
    {"db.fixrev",
     2,
     {&r_fix_1, &r_fix_0},
     &k_fixrev,
     CompareKeys<23>,
     sizeof(DmrFix),
     0,
     "FXchange,FXjob"},
    {"db.boddate",
     1,
     {&r_boddate_0},
     &k_boddate,
     CompareKeys<24>,
     sizeof(DmrBoddate),
     0,
     "BDkey,BDattr"},
    {"db.bodtext",
     1,
     {&r_bodtext_0},
     &k_bodtext,
     CompareKeys<25>,
     sizeof(DmrBodtext),
     0,
     "BTkey,BTattr"},
    {"db.ixdate",
     1,
     {&r_ixdate_0},
     &k_ixdate,
     CompareKeys<26>,
     sizeof(DmrIxdate),
     0,
     "IDdate,IDattr,IDvalue"},
    {"db.ixtext",
     1,
     {&r_ixtext_0},
     &k_ixtext,
     CompareKeys<27>,
     sizeof(DmrIxtext),
     0,
     "ITword,ITattr,ITvalue"},
    {"db.protect",
     3,
     {&r_protect_2, &r_protect_1, &r_protect_0},
     &k_protect,
     CompareKeys<28>,
     sizeof(DmrProtect),
     0,
     "PRseq"},
    {"db.trigger", 1, {&r_trigger_0}, &k_trigger, CompareKeys<29>, sizeof(DmrTrigger), 0, "TRseq"},
    {nullptr, 0, {}, nullptr, nullptr, 0, 0, nullptr},
};

template <int N>
static int CompareKeys(const char *a, int al, const char *b, int bl) {
  // The compare callback receives only bytes and lengths, so the table is fixed at compile time
  // through N: CompareKeys<14> uses tables[14], which is db.rev. The key order is read at call
  // time, so InitTables must have run before the first comparison.
  return tables[N].keyOrder->Compare(a, al, b, bl);
}

static DbField f_tiny_0[] = {
    {"DBkey", DBT_KEY, 1, 0, 0},
    {"DBvalue", DBT_KEY, 1, 0, 0},
};
static DbRecord r_tiny_0;
static DbRecordDb k_tiny;
// This table has no index in the array, so it needs a compare function of its own bound straight
// to k_tiny.
static int CompareTiny(const char *a, int al, const char *b, int bl) {
  return k_tiny.Compare(a, al, b, bl);
}
// Standing outside the array, it is not found by dbTableIndex and has to be initialised
// separately.
static DbTableDesc tinyTable = {"tiny.db",       1, {&r_tiny_0}, &k_tiny, CompareTiny,
                                sizeof(DmrTiny), 0, "DBkey"};

// The column count comes from the array's size, 11 for f_rev_3, so f must be the array itself and
// not a pointer to it. The value v is what Put writes as the first data byte of a row and must fit
// in one byte.
#define LAYOUT(r, f, v, c) r.SetOffsets(f, sizeof f / sizeof f[0], v, c)

// Needs the layout of versions[0] to be done, since the column names in keyOrderText are resolved
// against that schema.
static void InitOrder(DbTableDesc &t) {
  t.keyOrder->SetOrder(t.versions[0], t.keyOrderText);
  t.keyOrder->SetSchema(t.versions[0]);
  // Hands over the compiler's sizeof for the row structure, so that a column list and its
  // structure can be checked against each other at startup.
  t.versions[0]->CheckSize(t.recordSize, t.name);
}

// Lays out every schema first and builds the key orders afterwards. A new version needs its LAYOUT
// line here with the right number, besides its place in the table entry.
static int InitTables() {
  LAYOUT(r_counters_0, f_counters_0, 0, nullptr);
  LAYOUT(r_logger_0, f_logger_0, 0, nullptr);
  LAYOUT(r_user_2, f_user_2, 2, nullptr);
  LAYOUT(r_group_2, f_group_2, 2, nullptr);
  LAYOUT(r_depot_0, f_depot_0, 0, nullptr);
  LAYOUT(r_domain_1, f_domain_1, 1, nullptr);
  LAYOUT(r_view_0, f_view_0, 0, nullptr);
  LAYOUT(r_review_0, f_review_0, 0, nullptr);
  LAYOUT(r_have_1, f_have_1, 1, nullptr);
  LAYOUT(r_label_0, f_label_0, 0, nullptr);
  LAYOUT(r_integ_0, f_integ_0, 0, nullptr);
  LAYOUT(r_integed_0, f_integed_0, 0, nullptr);
  LAYOUT(r_resolve_0, f_resolve_0, 0, nullptr);
  LAYOUT(r_locks_1, f_locks_1, 1, nullptr);
  LAYOUT(r_rev_3, f_rev_3, 3, nullptr);
  LAYOUT(r_revcx_0, f_revcx_0, 0, nullptr);
  LAYOUT(r_working_1, f_working_1, 1, nullptr);
  LAYOUT(r_change_0, f_change_0, 0, nullptr);
  LAYOUT(r_desc_0, f_desc_0, 0, nullptr);
  LAYOUT(r_job_0, f_job_0, 0, nullptr);
  LAYOUT(r_jobdesc_0, f_jobdesc_0, 0, nullptr);
  LAYOUT(r_fix_1, f_fix_1, 1, nullptr);
  LAYOUT(r_boddate_0, f_boddate_0, 0, nullptr);
  LAYOUT(r_bodtext_0, f_bodtext_0, 0, nullptr);
  LAYOUT(r_ixdate_0, f_ixdate_0, 0, nullptr);
  LAYOUT(r_ixtext_0, f_ixtext_0, 0, nullptr);
  LAYOUT(r_protect_2, f_protect_2, 2, nullptr);
  LAYOUT(r_trigger_0, f_trigger_0, 0, nullptr);
  // Older versions follow, each with its converter; the current ones above pass nullptr because
  // their rows are read directly.
  LAYOUT(r_user_0, f_user_0, 0, CvtUser0);
  LAYOUT(r_group_1, f_group_1, 1, CvtGroup1);
  LAYOUT(r_group_0, f_group_0, 0, CvtGroup0);
  LAYOUT(r_domain_0, f_domain_0, 0, CvtDomain0);
  LAYOUT(r_have_0, f_have_0, 0, CvtHave0);
  LAYOUT(r_locks_0, f_locks_0, 0, CvtLocks0);
  LAYOUT(r_rev_2, f_rev_2, 2, CvtRev2);
  // Version 1 differs from version 2 only by REishead, which the current schema lacks, so the same
  // converter does for both.
  LAYOUT(r_rev_1, f_rev_1, 1, CvtRev2);
  LAYOUT(r_rev_0, f_rev_0, 0, CvtRev0);
  LAYOUT(r_working_0, f_working_0, 0, CvtWorking0);
  LAYOUT(r_fix_0, f_fix_0, 0, CvtFix0);
  LAYOUT(r_protect_1, f_protect_1, 1, CvtProtect1);
  LAYOUT(r_protect_0, f_protect_0, 0, CvtProtect0);
  LAYOUT(r_tiny_0, f_tiny_0, 0, nullptr);
  for (DbTableDesc *t = tables; t->name; t++) InitOrder(*t);
  InitOrder(tinyTable);
  return 1;
}

// Must stay below the records, key orders and tables, because objects in one source file are
// constructed in the order they are defined. If dbTables was called earlier, this runs InitTables
// a second time, after those constructors, so InitTables has to bear repeating.
static int initDone = InitTables();

DbTableDesc *dbTables() {
  // Static variables start as zero, so a call made while another source file's static objects are
  // being constructed finds 0 here and builds the catalogue on the spot.
  if (!initDone) initDone = InitTables();
  return tables;
}

DbTableDesc *dbTinyTable() {
  // Called only for its side effect of making sure the layouts are done.
  dbTables();
  return &tinyTable;
}

// Returns the same number that the entry's CompareKeys carries: "db.counters" gives 0 and
// "db.trigger" 29. An unknown name, "tiny.db" included, gives -1, which callers must test before
// using it as an index.
int dbTableIndex(const StrPtr &name) {
  DbTableDesc *t = dbTables();
  for (int i = 0; t[i].name; i++)
    if (name == t[i].name) return i;
  return -1;
}

const DbRecord *DbTableDesc::FindVersion(int v) const {
  // Searches because version numbers are neither positions nor without gaps: db.user lists 2 and
  // 0, so version 0 is at index 1 and version 1 gives null. DbTable::UnpackData turns that null
  // into an old-format error.
  for (int i = 0; i < nversions; i++)
    if (versions[i]->Version() == v) return versions[i];
  return nullptr;
}
