// The path-mapping context of one command: its protections, the client's view and the maps of the
// current file argument, restricted to the view and to what the protections allow.

#include "dmpathmaps.h"

#include <cctype>
#include <cstdio>

#include "dbfmt.h"
#include "dbpipe.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmprotect.h"

// The ids below share the last two ErrorOf arguments and differ in severity, argument count and
// generic code. The count has to match the placeholders in the text: 2 for a message with %1 and
// %2, 0 for plain text.
#define PM_ERR(sev, argc, generic) ErrorOf(sev, argc, generic, 6, 0)

const ErrorId ErrDmPathMaps::EmptyName = {PM_ERR(E_FAILED, 0, 1),
                                          "An empty string is not allowed as a file name."};
const ErrorId ErrDmPathMaps::NeedClient = {PM_ERR(E_FAILED, 2, 0x24),
                                           "%1 - must create client '%2' to access local files."};
const ErrorId ErrDmPathMaps::OtherClient = {PM_ERR(E_FAILED, 2, 2),
                                            "%1 - must refer to client '%2'."};
const ErrorId ErrDmPathMaps::Empty = {PM_ERR(E_WARN, 1, EV_EMPTY), "%1."};
const ErrorId ErrDmPathMaps::RelateEmpty = {PM_ERR(E_FATAL, 0, EV_FAULT),
                                            "RelateMap has empty maps!"};

const char *const kDmReasonNoPermission = "no permission for operation on file(s)";
const char *const kDmReasonProtected = "protected namespace - access denied";
const char *const kDmReasonNotInView = "file(s) not in client view";

static int Tracing() {
  return zqdebug.GetLevel(DT_DM) > 1;
}

// An early return still leaves an object that can be destroyed, because the initialisers null the
// four owned map pointers and set nrevs to 0. No argument is mapped here: pathLHS and pathRHS stay
// null until SetArgument or MapArgument runs, and LimitLHS and LimitMap build on both.
DmPathMaps::DmPathMaps(DmHandle *h, DmDepotMap *d, DmClient *c, int right, Error *e)
    : handle(h),
      depots(d),
      client(c),
      depotMap(d->DepotMap()),
      pathLHS(nullptr),
      pathRHS(nullptr),
      limitLHS(nullptr),
      limitMap(nullptr),
      argIsClient(0),
      maxResults(0),
      nrevs(0),
      allowance(0),
      isRange(0) {
  for (DmRevSpec *&r : revs) r = nullptr;
  accessMap.SetReason(kDmReasonNoPermission);
  listMap.SetReason(kDmReasonProtected);
  if (e->Test()) return;

  DmGetAccess(h->Tables(), c->PeerAddress(), c->UserName(), right, &accessMap, &listMap,
              &maxResults, e);
  if (e->Test()) return;
  // The client may ask for less than its groups allow, never for more.
  int asked = c->MaxResults();
  // With a group limit of 1000, asking for 500 gives 500 and asking for 2000 leaves 1000. A group
  // limit of 0 means unlimited, so 500 is then taken as it is.
  if (asked > 0 && (!maxResults || asked < maxResults)) maxResults = asked;

  // Without an existing client clientMap stays empty, yet checkMap is still filled below, so an
  // argument in this client's syntax is still recognised.
  if (c->ClientExists()) {
    MapList *view = h->GetView(c->ClientName(), e);
    if (e->Test()) {
      delete view;
      return;
    }
    if (view) clientMap.InsertMap(*view, 1, 0);
    delete view;
    clientMap.Disambiguate();
  }
  clientMap.SetReason(kDmReasonNotInView);

  clientRoot.Set("//");
  clientRoot.Append(c->ClientName());
  clientRoot.Append("/...");
  // Only the right half is filled, and MapArgument joins on that half to recognise client syntax.
  // For a client named ws the pattern is //ws/... .
  checkMap.Insert(StrRef(), clientRoot);

  if (Tracing()) {
    accessMap.Dump("accessMap");
    checkMap.Dump("checkMap");
    clientMap.Dump("clientMap");
    depotMap->Dump("depotMap");
    listMap.Dump("listMap");
  }
}

DmPathMaps::~DmPathMaps() {
  FreeArgumentMaps();
  FreeRevs();
}

void DmPathMaps::FreeArgumentMaps() {
  delete pathLHS;
  delete pathRHS;
  delete limitLHS;
  delete limitMap;
  // The nulls make LimitLHS and LimitMap build afresh for the next argument. Pointers they
  // returned earlier must not be used after this.
  pathLHS = pathRHS = limitLHS = limitMap = nullptr;
}

void DmPathMaps::FreeRevs() {
  for (int i = 0; i < nrevs; i++) {
    delete revs[i];
    revs[i] = nullptr;
  }
  nrevs = 0;
}

void DmPathMaps::SetArgument(const StrPtr *arg, int allow, Error *e) {
  // An error already set on entry leaves the previous argument's maps in place; only a failure
  // found below clears them.
  if (e->Test()) return;
  if (!arg) {
    argument.Clear();
  } else if (!arg->Length()) {
    e->Set(ErrDmPathMaps::EmptyName);
  } else {
    argument.Set(*arg);
    // Revision characters are let through because the revision part is still attached;
    // ParseRevisions cuts it off before MapArgument sees the path.
    CheckIdentifier(argument, IDF_REVCHARS_OK | IDF_WILDS_OK, e);
  }
  ParseRevisions(&argument, allow, e);
  MapArgument(argument, e);
  if (e->Test()) {
    // A refused argument restricts to nothing, should a query run anyway.
    argument.Clear();
    FreeArgumentMaps();
    argMap.Clear();
    // These are new empty maps rather than null pointers, because LimitLHS and LimitMap hand both
    // on to Join.
    pathLHS = new MapList;
    pathRHS = new MapList;
  }
}

// Whether a path in depot or client syntax has a component that is
// exactly "." or "..".
static int HasRelativeComponent(const StrPtr &path) {
  const char *p = path.Text(), *end = p + path.Length();
  while (p < end) {
    const char *q = p;
    while (q < end && *q != '/') q++;
    int n = (int)(q - p);
    // For //depot/a/../b the component lengths run 0, 0, 5, 1, 2, and the last one is refused. The
    // wildcard "..." has length 3 and a name such as ".c" has no second dot, so both pass.
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return 1;
    p = q + 1;
  }
  return 0;
}

void DmPathMaps::MapArgument(const StrPtr &arg, Error *e) {
  FreeArgumentMaps();
  argMap.Clear();
  argIsClient = 0;
  if (e->Test()) return;

  if (arg.Length()) {
    StrBuf pattern;
    if (!DmClientPath::IsDoubleSlash(arg)) {
      if (!client->ClientExists()) {
        e->Set(ErrDmPathMaps::NeedClient) << arg << client->ClientName();
        return;
      }
      client->GetClientPath()->LocalToClient(arg, &pattern, e);
      if (e->Test()) return;
      clientRoot.Set(pattern);
    } else {
      pattern.Set(arg);
    }
    // "." and ".." would name one file by two paths, one of which the
    // protections and views never see: refuse them in the mapped path.
    if (HasRelativeComponent(pattern)) {
      e->Set(ErrFmt::RelPath) << arg;
      return;
    }
    // A pattern the maps cannot hold matches nothing and would join as
    // nothing: refuse it with the maps' own message before any join.
    MapList::ValidateLine(pattern, StrRef(), e);
    if (e->Test()) return;
    argMap.Insert(pattern, StrRef());
  }

  // The pattern is tried both as a depot path and as a client path, and the join that has entries
  // decides its syntax. A pattern that meets both counts as depot syntax.
  pathLHS = MapList::Join(depotMap, 0, &argMap, 0);
  pathRHS = MapList::Join(&checkMap, 1, &argMap, 0);
  argIsClient = !pathRHS->IsEmpty() && pathLHS->IsEmpty();
  // The count keeps the case of no argument, where argMap is empty, from being reported as another
  // client's path.
  if (argMap.Count() && pathLHS->IsEmpty() && pathRHS->IsEmpty()) {
    e->Set(ErrDmPathMaps::OtherClient) << arg << client->ClientName();
    return;
  }
  // A side the argument did not meet becomes the whole map, so it adds no restriction of its own:
  // a client-syntax argument narrows LimitMap through pathRHS.
  if (pathLHS->IsEmpty()) {
    delete pathLHS;
    pathLHS = new MapList;
    pathLHS->InsertMap(*depotMap, 1, 0);
  }
  if (pathRHS->IsEmpty()) {
    delete pathRHS;
    pathRHS = new MapList;
    pathRHS->InsertMap(checkMap, 1, 0);
  }
  pathLHS->Validate(0, e);
  pathRHS->Validate(1, e);
  if (Tracing()) {
    pathLHS->Dump("pathLHS");
    pathRHS->Dump("pathRHS");
  }
}

MapList *DmPathMaps::LimitLHS() {
  if (!limitLHS) {
    limitLHS = MapList::Join(pathLHS, 0, &listMap, 0);
    if (limitLHS->IsEmpty()) limitLHS->SetReason(kDmReasonProtected);
    if (Tracing()) limitLHS->Dump("limitLHS");
  }
  return limitLHS;
}

MapList *DmPathMaps::LimitMap() {
  if (!limitMap) {
    // Side 0 of the view holds depot paths and side 1 client paths, so pathLHS narrows the one and
    // pathRHS the other before listMap is applied.
    MapList *v = MapList::Join(&clientMap, 0, pathLHS, 0);
    MapList *u = MapList::Join(v, 1, pathRHS, 1);
    delete v;
    limitMap = MapList::Join(u, 0, &listMap, 0);
    // An empty u leaves limitMap empty too, so u is tested first; otherwise a file outside the
    // view would be reported as protected.
    if (u->IsEmpty())
      limitMap->SetReason(kDmReasonNotInView);
    else if (limitMap->IsEmpty())
      limitMap->SetReason(kDmReasonProtected);
    if (Tracing()) {
      clientMap.Dump("clientMap");
      u->Dump("unproMap");
      limitMap->Dump("limitMap");
    }
    delete u;
  }
  return limitMap;
}

void DmReportEmpty(Error *e, DbPipe *pipe, int count, const char *reason, const StrPtr *arg,
                   const char *extra) {
  if (e->Test()) return;
  StrBuf text;
  if (arg) {
    text.Append(*arg);
    text.Append(" - ");
  }
  const char *r = pipe ? pipe->Reason(count) : nullptr;
  if (!r) r = reason;
  int at = text.Length();
  if (r) text.Append(r);
  // The reason "no such file(s)" becomes "No such file(s)." when it opens the message. The length
  // test skips a missing or empty reason, and the cast keeps toupper within its valid range.
  if (!arg && text.Length() > at) text.Text()[at] = (char)toupper((unsigned char)text.Text()[at]);
  if (extra) {
    text.Append(" (");
    text.Append(extra);
    text.Append(")");
  }
  e->Set(ErrDmPathMaps::Empty) << text;
}

MapList *RelateMap(DmPathMaps *a, DmPathMaps *b, int restrict, int toClient, Error *e) {
  if (e->Test()) return nullptr;
  if (!a->ArgMap()->Count() || !b->ArgMap()->Count()) {
    e->Set(ErrDmPathMaps::RelateEmpty);
    return nullptr;
  }
  // Reading entry 0 is enough, since MapArgument clears argMap before its single insert.
  const StrPtr &left = a->ArgMap()->GetHalf(0, 0)->Text();
  const StrPtr &right = b->ArgMap()->GetHalf(0, 0)->Text();
  MapList::ValidateLine(left, right, e);
  if (e->Test()) return nullptr;
  MapList *m = new MapList;
  m->Insert(left, right);

  // The client view translates a side written in the other syntax: the
  // view's side that meets it is the syntax it was written in.
  if (a->ArgIsClient() != !!toClient) {
    // With toClient 1 a depot-syntax pattern meets the view on side 0; with toClient 0 a
    // client-syntax one meets it on side 1. A pattern already in the wanted syntax skips this
    // step.
    MapList *t = MapList::Join2(a->ClientMap(), toClient ? 0 : 1, m, 0);
    delete m;
    m = t;
  }
  if (b->ArgIsClient() != !!toClient) {
    // The view is the second operand here because b's pattern is the right half of m.
    MapList *t = MapList::Join2(m, 1, b->ClientMap(), toClient ? 0 : 1);
    delete m;
    m = t;
  }
  if (restrict) {
    // Two passes filter the left half and then the right, so a pair survives only where both paths
    // pass a's listMap; b's listMap is not consulted.
    MapList *t = MapList::Join(m, 0, a->ListMap(), 0);
    delete m;
    m = MapList::Join(t, 1, a->ListMap(), 0);
    delete t;
  }
  if (zqdebug.GetLevel(DT_DM) > 1) m->Dump("relateMap");
  return m;
}
