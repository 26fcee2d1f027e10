// Form definitions (Spec, SpecElem), the binding of a form to its data (SpecData, SpecDataTable)
// and the form's messages (ErrSpec).

#include "spec.h"

#include <cstring>

// Turns one-line form definitions into a list of SpecElem objects and back. Spec::Decode copies
// the text and adds fields until it is used up; each SpecElem::Decode takes one field from the
// shared StrRef and leaves it at the start of the next. Encode goes the other way and, besides the
// tag, writes only what differs from a newly added field, so both directions rely on the defaults
// set by the SpecElem constructor and Spec::Add. Decoding stops at the first error.
#define SPEC_ERR(argc, text) \
  { ErrorOf(E_FAILED, argc, EV_USAGE, 4, 0), text }

// The number given to SPEC_ERR matches the parameters in the text: 2 for a message with %1 and %2,
// 0 for one without any.
const ErrorId ErrSpec::Field2Many = SPEC_ERR(1, "Too many entries for field '%1'.");
const ErrorId ErrSpec::FieldBadVal = SPEC_ERR(2, "Value for field '%1' must be one of %2.");
const ErrorId ErrSpec::FieldWords = SPEC_ERR(1, "Wrong number of words for field '%1'.");
const ErrorId ErrSpec::FieldMissing = SPEC_ERR(1, "Missing required field '%1'.");
const ErrorId ErrSpec::FieldBadIndex = SPEC_ERR(0, "Can't find numbered field in spec.");
const ErrorId ErrSpec::FieldUnknown = SPEC_ERR(1, "Unknown field name '%1'.");
const ErrorId ErrSpec::FieldTypeBad = SPEC_ERR(2, "Unknown type '%1' for field '%2'.");
const ErrorId ErrSpec::FieldOptBad = SPEC_ERR(2, "Unknown option '%1' for field '%2'.");
const ErrorId ErrSpec::Syntax = SPEC_ERR(1, "Syntax error at '%1'.");
const ErrorId ErrSpec::LineNo = SPEC_ERR(1, "Error detected at line %1.");
const ErrorId ErrSpec::ValueQuote = SPEC_ERR(1, "Double quote (\") not allowed in '%1'.");
const ErrorId ErrSpec::ValueBlanks = SPEC_ERR(1, "Leading or trailing blanks not allowed in '%1'.");

#undef SPEC_ERR

// Indexed by SpecType and SpecOpt.
static const char *const typeNames[] = {"word",  "wlist", "select", "line",
                                        "llist", "date",  "text",   "bulk"};
static const char *const optNames[] = {"optional", "default", "required", "once", "always"};
static const int kTypes = sizeof typeNames / sizeof typeNames[0];
static const int kOpts = sizeof optNames / sizeof optNames[0];

static int Lookup(const char *const *names, int n, const char *name) {
  for (int i = 0; i < n; i++)
    if (!strcmp(names[i], name)) return i;
  return -1;
}

// SpecElem

SpecElem::SpecElem()
    : type(SDT_WORD), code(0), nWords(1), maxLength(0), opt(SDO_OPTIONAL), rq(0), ro(0), index(0) {}

void SpecElem::SetType(const char *name, Error *e) {
  int t = Lookup(typeNames, kTypes, name);
  if (t < 0) {
    e->Set(ErrSpec::FieldTypeBad) << name << tag;
    return;
  }
  type = t;
}

void SpecElem::SetOpt(const char *name, Error *e) {
  int o = Lookup(optNames, kOpts, name);
  if (o < 0) {
    e->Set(ErrSpec::FieldOptBad) << name << tag;
    return;
  }
  opt = o;
  // The flags are only raised here, so a later call with another option name leaves those from an
  // earlier call set.
  if (o == SDO_REQUIRED) rq = 1;
  if (o == SDO_ONCE || o == SDO_ALWAYS) ro = 1;
}

// Out-of-range values can only come from a caller's own assignment; the
// names then fail to decode rather than pass for a real type.
const char *SpecElem::FmtType() const {
  return type >= 0 && type < kTypes ? typeNames[type] : "unknown";
}

const char *SpecElem::FmtOpt() const {
  return opt >= 0 && opt < kOpts ? optNames[opt] : "unknown";
}

int SpecElem::CheckValue(StrBuf &value) const {
  if (type != SDT_SELECT || values.IsEmpty()) return 1;
  const char *p = values.Text();
  const char *end = values.End();
  // The test is <= so that an empty last choice counts: with "open/", p equals end after the
  // slash, and one more round compares value with the empty string.
  while (p <= end) {
    const char *slash = (const char *)memchr(p, '/', end - p);
    const char *e = slash ? slash : end;
    StrRef choice(p, (int)(e - p));
    if (!choice.CCompare(value)) {
      value.Set(choice);
      return 1;
    }
    if (!slash) break;
    p = slash + 1;
  }
  return 0;
}

void SpecElem::Encode(StrBuf *out, int position) const {
  out->Append(tag);
  // Add gives a new field its position as code, so the code can be left out when they agree. A
  // field at position 1 with code 8 gets ";code:8".
  if (code != position) *out << ";code:" << code;
  if (type != SDT_WORD) *out << ";type:" << FmtType();
  if (opt != SDO_OPTIONAL) *out << ";opt:" << FmtOpt();
  if (IsWords() && nWords != 1) *out << ";words:" << nWords;
  if (rq) *out << ";rq";
  if (ro) *out << ";ro";
  if (maxLength) *out << ";len:" << maxLength;
  if (!preset.IsEmpty()) *out << ";pre:" << preset;
  if (!values.IsEmpty()) *out << ";val:" << values;
  *out << ";;";
}

// The text of in up to the next ';' (or the end); in moves past the ';'.
// Sets *more when a ';' was found.
static StrRef NextPiece(StrRef *in, int *more) {
  // A piece that ends at ';' and one that ends with the text look the same to the caller, which is
  // why more is reported. From "rq;;" the piece is "rq", in moves 3 characters and more is 1.
  const char *semi = (const char *)memchr(in->Text(), ';', in->Length());
  int n = semi ? (int)(semi - in->Text()) : in->Length();
  StrRef piece(in->Text(), n);
  in->Advance(semi ? n + 1 : n);
  *more = semi != nullptr;
  return piece;
}

void SpecElem::Decode(StrRef *in, Error *e) {
  if (e->Test()) return;
  int more;
  tag.Set(NextPiece(in, &more));

  while (more) {
    StrRef item = NextPiece(in, &more);
    if (item.IsEmpty()) break;  // the second ';' of ";;"

    // Only the first ':' separates name and value, so "pre:a:b" gives the preset "a:b". An item
    // without a colon, such as "rq", has an empty value. Item names not in the chain below are
    // skipped without an error.
    const char *colon = (const char *)memchr(item.Text(), ':', item.Length());
    int nameLen = colon ? (int)(colon - item.Text()) : item.Length();
    StrBuf name(StrRef(item.Text(), nameLen));
    StrBuf value;
    if (colon) value.Set(colon + 1, item.Length() - nameLen - 1);

    if (name == "words")
      nWords = value.Atoi();
    else if (name == "code")
      code = value.Atoi();
    else if (name == "type")
      SetType(value.Text(), e);
    else if (name == "opt")
      SetOpt(value.Text(), e);
    else if (name == "pre")
      preset.Set(value);
    else if (name == "val")
      values.Set(value);
    else if (name == "rq")
      rq = 1;
    else if (name == "ro")
      ro = 1;
    else if (name == "len")
      maxLength = value.Atoi();
    if (e->Test()) return;
  }

  // A stored definition may come from an edited job specification: a word
  // count the line buffers cannot hold must not get past here.
  if (nWords < 1 || nWords > kMaxWords) {
    e->Set(ErrSpec::FieldWords) << tag;
    return;
  }

  // Definitions that give only the old flags get a matching option.
  if (opt == SDO_OPTIONAL) {
    // The order decides when several are present: "Change;rq;ro;;" becomes SDO_REQUIRED and keeps
    // ro set. A preset counts only when neither flag is given.
    if (rq)
      opt = SDO_REQUIRED;
    else if (ro)
      opt = SDO_ALWAYS;
    else if (!preset.IsEmpty()) {
      opt = SDO_ONCE;
      ro = 1;
    }
  }
}

// Spec

Spec::Spec() {}

Spec::Spec(const char *definition, const char *comment) {
  if (comment) this->comment.Set(comment);
  Error e;
  StrRef def(definition ? definition : "");
  Decode(&def, &e);
  e.Abort();
}

Spec::~Spec() {
  // VarArray holds untyped pointers; the cast is needed for the SpecElem destructor to run and
  // release its strings.
  for (int i = 0; i < elems.Count(); i++) delete (SpecElem *)elems.Get(i);
}

SpecElem *Spec::Add(const StrPtr &tag) {
  SpecElem *el = new SpecElem;
  el->tag.Set(tag);
  // Count is read before Put, so the first field gets 0 and index matches the place where Get
  // finds it.
  el->index = el->code = elems.Count();
  elems.Put(el);
  return el;
}

SpecElem *Spec::Find(int code, Error *e) const {
  for (int i = 0; i < Count(); i++)
    if (Get(i)->code == code) return Get(i);
  if (e) e->Set(ErrSpec::FieldBadIndex);
  return nullptr;
}

SpecElem *Spec::Find(const StrPtr &tag, Error *e) const {
  for (int i = 0; i < Count(); i++)
    if (!Get(i)->tag.CCompare(tag)) return Get(i);
  if (e) e->Set(ErrSpec::FieldUnknown) << tag;
  return nullptr;
}

void Spec::Encode(StrBuf *out) const {
  out->Clear();
  for (int i = 0; i < Count(); i++) Get(i)->Encode(out, i);
}

void Spec::Decode(StrPtr *in, Error *e) {
  if (e->Test()) return;
  // The fields are read through a view of this copy, so the caller's in does not move. Each round
  // takes at least one character from a nonempty rest, which guarantees an end. A field is added
  // before it is decoded, so after an error the failed one remains as the last element, partly
  // filled.
  decoding.Set(*in);
  StrRef rest(decoding);
  while (!e->Test() && !rest.IsEmpty()) Add(StrRef())->Decode(&rest, e);
}
