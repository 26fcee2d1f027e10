// Numeric trace levels of the named facilities. Code tests the level of
// its facility with a greater-than comparison before printing a trace to
// standard output, for example:
//
//   if (zqdebug.GetLevel(DT_RPC) > 0) printf("...");
#pragma once

enum DebugType {
  DT_DB,
  DT_DBMAP,
  DT_DIFF,
  DT_DM,
  DT_HANDLE,
  DT_INDEX,
  DT_LBR,
  DT_MAP,
  DT_NET,
  DT_RCS,
  DT_RECORDS,
  DT_RPC,
  DT_SERVER,
  DT_SPEC,
  DT_FTP,
  DT_PROC,
  DT_APP,
  DT_WG,
  DT_LAST
};

// The facility names, in DebugType order, ended by a null.
extern const char *const DebugNames[DT_LAST + 1];

class Debug {
 public:
  Debug();

  // Sets every facility to n.
  void SetLevel(int n);
  // "name=n" sets every facility whose name begins with name; a plain
  // number sets all. Text that is neither leaves the levels unchanged.
  // Callers pass the value of ZQDEBUG or of a command-line option.
  void SetLevel(const char *text);
  void SetLevel(DebugType t, int n);

  int GetLevel(DebugType t) const { return t >= 0 && t < DT_LAST ? level[t] : 0; }

  // Makes standard output unbuffered so that traces interleave with
  // other output; done by every SetLevel.
  static void Unbuffer();

 private:
  int level[DT_LAST];
};

// The process-wide levels.
extern Debug zqdebug;
