// Revision specifications: the "#" and "@" part of a file argument, parsed into at most four
// elements, each a kind, a relative operator and a value.

#include "dmrevspec.h"

#include <cstdio>

#include "dbfmt.h"
#include "debug.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "maplist.h"

#define REV_ERR(argc, generic) ErrorOf(E_FAILED, argc, generic, 6, 0)

const ErrorId ErrDmRevSpec::Unintelligible = {REV_ERR(1, 1),
                                              "Unintelligible revision specification '%1'."};
const ErrorId ErrDmRevSpec::NotAllowed = {REV_ERR(0, 1),
                                          "A revision specification (# or @) cannot be used here."};
const ErrorId ErrDmRevSpec::NoRange = {REV_ERR(0, 1), "A revision range cannot be used here."};
const ErrorId ErrDmRevSpec::NoRelative = {REV_ERR(1, 1),
                                          "Can't yet do relative operations on '%1'."};
const ErrorId ErrDmRevSpec::BadAt = {REV_ERR(1, 4), "Invalid changelist/client/label/date '@%1'."};

const char *DmRevOpText(int op) {
  static const char *const ops[] = {"", "=", ">=", ">", "<=", "<"};
  return op >= 0 && op <= DRO_LT ? ops[op] : "";
}

DmRevSpec::DmRevSpec()
    : kind(DRK_NONE), op(DRO_NONE), clientMap(nullptr), label(nullptr), rev(new DmrRev) {}

DmRevSpec::~DmRevSpec() {
  delete clientMap;
  delete label;
  delete rev;
}

void DmRevSpec::Parse(int isHash, DmHandle *h, const StrPtr &textIn, Error *e) {
  if (e->Test()) return;
  StrBuf text(textIn);  // the parsers want a terminated text

  if (isHash) {
    if (text == "head") {
      kind = DRK_HEAD;
      if (op != DRO_NONE && op != DRO_GE && op != DRO_LE) e->Set(ErrDmRevSpec::NoRelative) << text;
      return;
    }
    if (text == "have") {
      kind = DRK_HAVE;
      return;
    }
    Error ignore;
    int action = ParseAction(text, &ignore);
    if (!ignore.Test()) {
      kind = DRK_ACTION;
      rev->REaction = (unsigned char)action;
      if (op != DRO_NONE) e->Set(ErrDmRevSpec::NoRelative) << text;
      return;
    }
    kind = DRK_REV;
    rev->RErev = ParseRevNumber(text, e);
    return;
  }

  // "@": the first form that parses wins.
  Error tried;
  int change = ParseChangeNumber(text, &tried);
  if (!tried.Test()) {
    kind = DRK_CHANGE;
    rev->REchange = change;
    return;
  }
  tried.Clear();
  int date = ParseDate(text, &tried);
  if (!tried.Test()) {
    kind = DRK_DATE;
    rev->REdate = date;
    return;
  }
  int isClient = 0;
  int found = h ? h->TouchDomain(text, &isClient, e) : 0;
  if (e->Test()) return;
  if (found && isClient) {
    kind = DRK_CLIENT;
    clientMap = new MapList;
    // The client's paths carry its stored name (blanks as underscores).
    StrBuf name(text), path;
    Error ignore;
    CheckIdentifier(name, IDF_BLANK_TO_UNDERSCORE, &ignore);
    DmHandle::NameToPath(name, &path);
    clientMap->Insert(StrRef(), path);
    return;
  }
  kind = DRK_LABEL;
  label = new DmrLabel;
  label->LAname.Set(text);
  CheckIdentifier(label->LAname, IDF_BLANK_TO_UNDERSCORE, e);
  if (!e->Test() && !found) e->Set(ErrDmRevSpec::BadAt) << text;
}

// Splitting the revision part off an argument

namespace {

enum { kMarker, kComma, kEnd, kOther };

int ClassOf(const char *p, const char *end) {
  if (p >= end) return kEnd;
  if (*p == '@' || *p == '#') return kMarker;
  if (*p == ',') return kComma;
  return kOther;
}

// The operator at p, its length in *n.
int ReadOp(const char *p, const char *end, int *n) {
  static const struct {
    const char *text;
    int op;
  } ops[] = {{"<=", DRO_LE}, {">=", DRO_GE}, {">", DRO_GT}, {"<", DRO_LT}, {"=", DRO_EQ}};
  for (const auto &o : ops) {
    int len = o.text[1] ? 2 : 1;
    if (end - p >= len && p[0] == o.text[0] && (len == 1 || p[1] == o.text[1])) {
      *n = len;
      return o.op;
    }
  }
  *n = 0;
  return DRO_NONE;
}

// The scan of an argument's text: a state machine over the file name, a
// marker, an element and a comma, making one DmRevSpec per element.
class RevScan {
 public:
  RevScan(const StrPtr &text, DmHandle *h, DmRevSpec **revs, int &nrevs, int &isRange, Error *e)
      : base(text.Text()),
        end(base + text.Length()),
        p(base),
        from(base),
        elem(base),
        handle(h),
        revs(revs),
        nrevs(nrevs),
        isRange(isRange),
        e(e) {}

  // Scans to the end or the first error; answers the offset of the first
  // marker, -1 when there is none.
  int Run() {
    for (int done = 0; !done && !e->Test();) {
      int c = ClassOf(p, end);
      switch (state) {
        case kInName:
          done = InName(c);
          break;
        case kAfterMarker:
          AfterMarker(c);
          break;
        case kInElement:
          done = InElement(c);
          break;
        case kAfterComma:
          AfterComma(c);
          break;
      }
    }
    return cut;
  }

 private:
  enum { kInName, kAfterMarker, kInElement, kAfterComma };

  // Each state reads the class of the next character; 1 when the scan is done.
  int InName(int c) {
    if (c == kMarker)
      Marker();
    else if (c == kEnd)
      return 1;
    else
      p++;
    return 0;
  }

  void AfterMarker(int c) {
    if (c != kOther)
      Fail();
    else
      Start();
  }

  int InElement(int c) {
    if (c == kMarker) {
      Fail();
    } else if (c == kComma) {
      if (nrevs >= DmPathMaps::kMaxRevs) {
        Fail();
        return 0;
      }
      Parse();
      from = ++p;
      state = kAfterComma;
    } else if (c == kEnd) {
      Parse();
      return 1;
    } else {
      p++;
    }
    return 0;
  }

  void AfterComma(int c) {
    if (c == kMarker)
      Marker();
    else if (c == kOther)
      Start();
    else
      Fail();
  }

  void Fail() { e->Set(ErrDmRevSpec::Unintelligible) << StrRef(from, (int)(end - from)); }

  // Steps past a marker, keeping where the first was and whether it is '#'.
  void Marker() {
    if (cut < 0) cut = (int)(p - base);
    hash = *p == '#';
    from = ++p;
    state = kAfterMarker;
  }

  // A new element and its operator; a second element or an operator makes
  // a range.
  void Start() {
    from = p;
    int n;
    cur = revs[nrevs++] = new DmRevSpec;
    cur->op = ReadOp(p, end, &n);
    p += n;
    elem = p;
    if (nrevs > 1 || cur->op != DRO_NONE) isRange = 1;
    state = kInElement;
  }

  void Parse() { cur->Parse(hash, handle, StrRef(elem, (int)(p - elem)), e); }

  const char *base, *end;
  const char *p;
  const char *from;  // where the current element (or marker) began
  const char *elem;  // the element's text, past its operator
  int state = kInName, hash = 0, cut = -1;
  DmRevSpec *cur = nullptr;
  DmHandle *handle;
  DmRevSpec **revs;
  int &nrevs;
  int &isRange;
  Error *e;
};

}  // namespace

// The operators an element left open, as its place in a range or the
// allowance says; refuses what the allowance does not allow.
static void SettleOps(int allowance, DmRevSpec **revs, int nrevs, int isRange, Error *e) {
  if (nrevs >= 2)
    for (int i = 0; i < nrevs; i++)
      if (revs[i]->op == DRO_NONE) revs[i]->op = i ? DRO_LE : DRO_GE;

  switch (allowance) {
    case DRA_NONE:
    case DRA_NONE1:
      if (nrevs) e->Set(ErrDmRevSpec::NotAllowed);
      break;
    case DRA_ONE:
      if (isRange) e->Set(ErrDmRevSpec::NoRange);
      break;
    case DRA_UPTO:
    case DRA_EXACT:
      if (nrevs == 1 && revs[0]->op == DRO_NONE)
        revs[0]->op = allowance == DRA_UPTO ? DRO_LE : DRO_EQ;
      break;
  }
}

void DmPathMaps::ParseRevisions(StrBuf *arg, int allow, Error *e) {
  FreeRevs();
  allowance = allow;
  isRange = 0;
  if (e->Test()) return;

  // The scan reads a copy: the argument loses its revision part.
  StrBuf text(*arg);
  int cut = RevScan(text, handle, revs, nrevs, isRange, e).Run();
  if (cut >= 0) {
    arg->SetLength(cut);
    arg->Terminate();
  }
  if (e->Test()) return;

  if (zqdebug.GetLevel(DT_DM) > 1) {
    printf("Limiting %s: ", arg->Text());
    for (int i = 0; i < nrevs; i++) printf("%d,%d ", revs[i]->kind, revs[i]->op);
    printf("\n");
  }
  SettleOps(allowance, revs, nrevs, isRange, e);
}
