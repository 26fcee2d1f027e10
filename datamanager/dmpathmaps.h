// The path-mapping context of one command: its protections, the client's
// view and the maps of the current file argument, restricted to the view
// and to what the protections allow. The command handler feeds it one
// file argument at a time (SetArgument) and runs its queries against it;
// the queries read its maps directly.
#pragma once

#include "dmrevspec.h"
#include "error.h"
#include "maplist.h"
#include "strbuf.h"

class DbPipe;
class DmClient;
class DmDepotMap;
class DmHandle;

struct ErrDmPathMaps {
  static const ErrorId EmptyName;    // "An empty string is not allowed as a file name."
  static const ErrorId NeedClient;   // "%1 - must create client '%2' to access local files."
  static const ErrorId OtherClient;  // "%1 - must refer to client '%2'."
  static const ErrorId Empty;        // warning "%1." (an empty result)
  static const ErrorId RelateEmpty;  // fatal "RelateMap has empty maps!"
};

// Empty-result reasons attached to the maps.
extern const char *const kDmReasonNoPermission;  // "no permission for operation on file(s)"
extern const char *const kDmReasonProtected;     // "protected namespace - access denied"
extern const char *const kDmReasonNotInView;     // "file(s) not in client view"

class DmPathMaps {
 public:
  enum { kMaxRevs = 4 };

  // Computes the protections for the client's user and peer and `right`
  // (RT_* of dbfmt.h, or DM_RIGHT_ANY), and reads the client's view. The
  // handle, depot map and client are not owned and must outlive this.
  // On error (no permission, a bad view) the context is safe to destroy
  // and the handler runs nothing.
  DmPathMaps(DmHandle *h, DmDepotMap *depots, DmClient *client, int right, Error *e);
  ~DmPathMaps();
  DmPathMaps(const DmPathMaps &) = delete;
  DmPathMaps &operator=(const DmPathMaps &) = delete;

  // Takes one file argument (null: no argument, all files) with the
  // command's revision allowance (DmRevAllowance): parses its revision
  // part and maps it. On error the handler reports it and skips the
  // argument; the maps then stand for no argument's.
  void SetArgument(const StrPtr *arg, int allowance, Error *e);
  // Splits the revision part off `arg` (which is cut before its first "@"
  // or "#") into the revision elements.
  void ParseRevisions(StrBuf *arg, int allowance, Error *e);
  // The mapping half of SetArgument: argMap, pathLHS, pathRHS. Wildcards
  // of the argument are checked before it is joined with any map.
  void MapArgument(const StrPtr &arg, Error *e);

  // pathLHS joined with listMap; built on first call per argument.
  MapList *LimitLHS();
  // The client view restricted to the argument and to listMap; built on
  // first call per argument.
  MapList *LimitMap();

  DmHandle *Handle() const { return handle; }
  DmClient *Client() const { return client; }
  DmDepotMap *Depots() const { return depots; }

  const MapList *DepotMap() const { return depotMap; }
  MapList *AccessMap() { return &accessMap; }
  MapList *ListMap() { return &listMap; }
  MapList *ClientMap() { return &clientMap; }
  MapList *CheckMap() { return &checkMap; }
  MapList *ArgMap() { return &argMap; }
  MapList *PathLHS() { return pathLHS; }
  MapList *PathRHS() { return pathRHS; }
  // The argument was in client or local syntax.
  int ArgIsClient() const { return argIsClient; }

  // The queries' maximum result count (0 unlimited): the groups' limit,
  // lowered (never raised) by the client's maxResults.
  int MaxResults() const { return maxResults; }

  // The argument, cut before its revision part (empty for none).
  const StrPtr &Argument() const { return argument; }
  // The argument in client syntax when it was given in local syntax,
  // else //client/... .
  const StrPtr &ClientRootPath() const { return clientRoot; }

  int RevCount() const { return nrevs; }
  DmRevSpec *Rev(int i) const { return i >= 0 && i < nrevs ? revs[i] : nullptr; }
  int Allowance() const { return allowance; }
  // More than one element, or an element with an operator.
  int IsRange() const { return isRange; }

 private:
  void FreeArgumentMaps();
  void FreeRevs();
  void Dump(const char *title, const MapList *m) const;

  DmHandle *handle;
  DmDepotMap *depots;
  DmClient *client;
  const MapList *depotMap;
  MapList accessMap;
  MapList listMap;
  MapList clientMap;
  MapList checkMap;
  MapList argMap;
  MapList *pathLHS;
  MapList *pathRHS;
  MapList *limitLHS;
  MapList *limitMap;
  int argIsClient;
  int maxResults;
  DmRevSpec *revs[kMaxRevs];
  int nrevs;
  int allowance;
  int isRange;
  StrBuf argument;
  StrBuf clientRoot;
};

// Sets the empty-result warning "%1.": the argument and " - " (when one
// is given), then the pipe's reason for `count` records (Reason(count))
// or else `reason`, capitalised when there is no argument, then " (extra)"
// when extra is given. pipe, arg and extra may be null. Nothing once e
// is set.
void DmReportEmpty(Error *e, DbPipe *pipe, int count, const char *reason, const StrPtr *arg,
                   const char *extra);

// Relates the argument of a to the argument of b (diff of two files,
// integration, dirs): a new map (the caller deletes it) a's pattern ->
// b's pattern, in depot syntax (toClient 0) or client syntax (1), with
// restrict also joined with a's listMap on both sides.
MapList *RelateMap(DmPathMaps *a, DmPathMaps *b, int restrict, int toClient, Error *e);
