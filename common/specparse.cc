// The tokenizer of form text: a cursor over character classes (SpecChar) driven by a state table
// (SpecParse).

#include "specparse.h"

#include <cstdio>
#include <cstring>

#include "debug.h"
#include "spec.h"
#include "strdict.h"

// SpecChar

static const char *const classNames[kSpecClasses] = {"sp", "nl", ":", "#", "\"", "*", "EOS"};

const char *SpecChar::ClassName(int c) {
  return c >= 0 && c < kSpecClasses ? classNames[c] : "?";
}

// A carriage return counts as a blank, so in a CR LF form the CR after a plain value stays out of
// it like other trailing blanks. Lines of a text block keep theirs.
void SpecChar::Classify() {
  switch (*p) {
    case ' ':
    case '\t':
    case '\r':
      cls = cSP;
      break;
    case '\n':
      cls = cNL;
      break;
    case ':':
      cls = cCOLON;
      break;
    case '#':
      cls = cHASH;
      break;
    case '"':
      cls = cQUOTE;
      break;
    case 0:
      cls = cEOS;
      break;
    default:
      cls = cOTHER;
      break;
  }
}

// SpecParse

namespace {

// clang-format off
enum Action {
  aEOS,          // end of input
  aADV,          // advance; end := cursor
  aADVB,         // advance, end unchanged: trailing blanks stay out
  aCMT,          // skip to the newline or the end
  aDONE,         // no more values (text mode: the collected block)
  aERR,          // syntax error at start..end
  aNL,           // advance; text mode counts a pending blank line
  aSAVEA,        // advance; start := end := cursor
  aSAVE,         // start := cursor; advance; end := cursor
  aTAG,          // token := start..end; skip the colon; a tag
  aVAL,          // token := start..end; a value
  aLINE,         // advance; append blank lines and the line with its newline
  aLINENL,       // append blank lines, the line and a newline
  kActions
};
// clang-format on

const char *const actionNames[kActions] = {"EOS",
                                           "advance",
                                           "advance blank",
                                           "comment",
                                           "done values",
                                           "error",
                                           "add newline",
                                           "save start after advance",
                                           "save start",
                                           "return tag",
                                           "return value",
                                           "append line",
                                           "append line + nl"};

const char *const stateNames[kSpecStates] = {"sSTART", "sTAG",  "sTAGV", "sVAL", "sQUOTE",
                                             "sBVAL",  "sLOOK", "sIND",  "sBIND"};

// An action that does not advance leaves the character to the next state: aVAL stops on the
// newline or # that ended the value, and sLOOK then deals with it.
struct Transition {
  unsigned char next;
  unsigned char action;
};

// Rows: states; columns: sp, nl, :, #, ", *, EOS.
// clang-format off
const Transition table[kSpecStates][kSpecClasses] = {
    /* sSTART */ {{sSTART, aADV}, {sSTART, aADV}, {sSTART, aERR}, {sSTART, aCMT},
                  {sTAG, aSAVE}, {sTAG, aSAVE}, {sSTART, aEOS}},
    /* sTAG */ {{sSTART, aERR}, {sSTART, aERR}, {sTAGV, aTAG}, {sSTART, aERR},
                {sTAG, aADV}, {sTAG, aADV}, {sSTART, aERR}},
    /* sTAGV */ {{sTAGV, aADV}, {sLOOK, aADV}, {sVAL, aSAVE}, {sTAGV, aCMT},
                 {sQUOTE, aSAVE}, {sVAL, aSAVE}, {sSTART, aERR}},
    /* sVAL */ {{sVAL, aADVB}, {sLOOK, aVAL}, {sVAL, aADV}, {sLOOK, aVAL},
                {sQUOTE, aADV}, {sVAL, aADV}, {sLOOK, aVAL}},
    /* sQUOTE */ {{sQUOTE, aADV}, {sQUOTE, aADV}, {sQUOTE, aADV}, {sQUOTE, aADV},
                  {sVAL, aADV}, {sQUOTE, aADV}, {sLOOK, aVAL}},
    /* sBVAL */ {{sBVAL, aADV}, {sLOOK, aLINE}, {sBVAL, aADV}, {sBVAL, aADV},
                 {sBVAL, aADV}, {sBVAL, aADV}, {sLOOK, aLINENL}},
    /* sLOOK */ {{sIND, aSAVEA}, {sLOOK, aNL}, {sSTART, aERR}, {sLOOK, aCMT},
                 {sSTART, aDONE}, {sSTART, aDONE}, {sSTART, aDONE}},
    /* sIND */ {{sIND, aSAVEA}, {sLOOK, aNL}, {sVAL, aADV}, {sVAL, aADV},
                {sQUOTE, aADV}, {sVAL, aADV}, {sSTART, aERR}},
    /* sBIND */ {{sBIND, aADV}, {sLOOK, aNL}, {sVAL, aADV}, {sVAL, aADV},
                 {sVAL, aADV}, {sVAL, aADV}, {sSTART, aERR}},
};
// clang-format on

// In text mode an indented line is a line of the block, never a value.
int TextModeState(int s) {
  // Unlike sIND, sBIND leaves start alone on further blanks, so only the first blank of the indent
  // is dropped: a tab, two blanks and x give a line of two blanks and x.
  if (s == sIND) return sBIND;
  if (s == sVAL || s == sQUOTE) return sBVAL;
  return s;
}

}  // namespace

const char *SpecParse::StateName(int s) {
  return s >= 0 && s < kSpecStates ? stateNames[s] : "?";
}

const char *SpecParse::ActionName(int a) {
  return a >= 0 && a < kActions ? actionNames[a] : "?";
}

SpecParse::SpecParse(char *text) : c(text), state(sSTART), blankLines(0), start(text), end(text) {}

// Runs the table until an action returns. State and cursor carry over between calls, so the caller
// picks textMode to suit the tag just returned: Parse asks for a tag with 0, then for values in
// the field's own mode.
int SpecParse::GetToken(int textMode, StrBuf *token, Error *e) {
  if (e->Test()) return tEOS;
  if (textMode) {
    // aLINE and aLINENL append to token, so a block must start from empty; aTAG and aVAL replace
    // it.
    token->Clear();
    blankLines = 0;
  }

  for (;;) {
    const Transition &t = table[state][c.Class()];
    if (zqdebug.GetLevel(DT_SPEC) > 4)
      printf("x[%s][%s] -> %s\n", stateNames[state], classNames[c.Class()], actionNames[t.action]);
    // Set before the action runs, since several actions return and the next call must resume in
    // the new state.
    state = textMode ? TextModeState(t.next) : t.next;

    switch (t.action) {
      case aEOS:
        return tEOS;
      case aADV:
        c.Advance();
        end = c.Ptr();
        break;
      // In "Tag: a b  # note" the blank after a is taken in once b moves end past it, but the two
      // before # never are, so the value is "a b".
      case aADVB:
        c.Advance();
        break;
      case aCMT:
        while (c.Class() != cNL && c.Class() != cEOS) c.Advance();
        break;
      case aDONE:
        // Nothing is advanced: the character seen here is read again in sSTART, where it begins
        // the next tag or ends the input. A block without lines still returns tVAL, with an empty
        // token.
        return textMode ? tVAL : tENDVALUES;
      case aERR:
        e->Set(ErrSpec::Syntax) << StrRef(start, end > start ? (int)(end - start) : 0);
        return tEOS;
      case aNL:
        c.Advance();
        // Held back until another line follows, so blank lines at the end of a block are dropped.
        if (textMode) blankLines++;
        break;
      case aSAVEA:
        c.Advance();
        start = end = c.Ptr();
        break;
      case aSAVE:
        start = c.Ptr();
        c.Advance();
        end = c.Ptr();
        break;
      case aTAG:
        token->Set(start, (int)(end - start));
        c.Advance();
        return tTAG;
      case aVAL:
        token->Set(start, (int)(end - start));
        return tVAL;
      case aLINE:
      case aLINENL:
        // Stepping over the newline first puts it between start and the cursor. The end of input
        // has none to step over, so aLINENL adds one, and the last line of a block ends in a
        // newline either way.
        if (t.action == aLINE) c.Advance();
        for (; blankLines; blankLines--) token->Append("\n", 1);
        token->Append(start, (int)(c.Ptr() - start));
        if (t.action == aLINENL) token->Append("\n", 1);
        break;
    }
  }
}

void SpecParse::ErrorLine(Error *e) const {
  e->Set(ErrSpec::LineNo) << c.Line();
}

// Spec::Parse and Spec::Format

void Spec::Parse(char *text, SpecData *data, Error *e, int validate) {
  if (e->Test()) return;
  IntArray counts(Count());
  for (int i = 0; i < Count(); i++) counts[i] = 0;

  SpecParse ps(text);
  StrBuf token;

  for (;;) {
    int t = ps.GetToken(0, &token, e);
    if (e->Test()) break;
    if (t != SpecParse::tTAG) break;
    SpecElem *el = Find(token, e);
    if (!el) break;

    int pos = el->index;
    if (Get(pos) != el)  // a caller rearranged the fields
      for (pos = 0; Get(pos) != el; pos++) {
      }
    // Form data may add fields while the form is read.
    if (pos >= counts.Count()) counts.ReAlloc(Count());
    // Taken after the ReAlloc, which could move the elements. The count runs on when a tag appears
    // again: a second block of a list continues the numbering, while a second value of any other
    // field is an error.
    int &count = counts[pos];
    int textMode = el->IsText();
    while ((t = ps.GetToken(textMode, &token, e)) == SpecParse::tVAL) {
      if (count && !el->IsList()) {
        e->Set(ErrSpec::Field2Many) << el->tag;
        break;
      }
      if (validate && !el->CheckValue(token)) {
        e->Set(ErrSpec::FieldBadVal) << el->tag << el->values;
        break;
      }
      data->SetLine(el, count, &token, e);
      if (e->Test()) break;
      count++;
      // The whole block came as one value; asking again in text mode would run on into the next
      // tag.
      if (textMode) break;
    }
    if (e->Test() || t == SpecParse::tEOS) break;
  }

  if (e->Test()) {
    // A plain value leaves the cursor on the line where it ends, so the number fits it; after a
    // text block the cursor may be further down.
    ps.ErrorLine(e);
    return;
  }

  // SetLine may have added fields since the last ReAlloc in the loop.
  if (counts.Count() < Count()) counts.ReAlloc(Count());
  for (int i = 0; i < Count(); i++) {
    // Checked whatever validate says. A missing field has no place in the text, so no line number
    // is added.
    if (Get(i)->rq && !counts[i]) {
      e->Set(ErrSpec::FieldMissing) << Get(i)->tag;
      return;
    }
  }
}

void Spec::Format(SpecData *data, StrBuf *out) {
  out->Set(comment);
  for (int i = 0; i < Count(); i++) {
    SpecElem *el = Get(i);
    const char *cmt = nullptr;
    StrPtr *v = data->GetLine(el, 0, &cmt);
    // A field without data is left out, except that SDO_DEFAULT still prints its bare tag.
    if (!v && el->opt != SDO_DEFAULT) continue;

    if (!out->IsEmpty()) out->Append("\n", 1);
    *out << el->tag << ":";

    if (el->IsText()) {
      out->Append("\n", 1);
      // The tab that Indent puts before each line is the one blank GetToken drops again in text
      // mode.
      if (v) StrOps::Indent(*out, *v);
    } else if (el->IsList()) {
      out->Append("\n", 1);
      for (int n = 0;; n++) {
        cmt = nullptr;
        if (!(v = data->GetLine(el, n, &cmt))) break;
        *out << "\t" << v;
        if (cmt) *out << "\t# " << cmt;
        out->Append("\n", 1);
      }
    } else {
      if (v && !v->IsEmpty()) *out << "\t" << v;
      if (cmt) *out << "\t# " << cmt;
      out->Append("\n", 1);
    }
  }
}

// Refuses text that the tokenizer would read differently: blanks at either end are skipped there,
// and a quote opens sQUOTE, where newlines and # belong to the value. An empty value passes.
void Spec::CheckFormValue(const StrPtr &value, Error *e) {
  if (e->Test()) return;
  const char *p = value.Text();
  int n = value.Length();
  if (memchr(p, '"', n)) {
    e->Set(ErrSpec::ValueQuote) << value;
    return;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  if (n && (blank(p[0]) || blank(p[n - 1]))) e->Set(ErrSpec::ValueBlanks) << value;
}

// Stores each line under the tag alone, or under tag and number for a list, the same keys
// SpecDataTable uses.
void Spec::Format(SpecData *data, StrDict *dict) {
  for (int i = 0; i < Count(); i++) {
    SpecElem *el = Get(i);
    const char *cmt = nullptr;
    if (!el->IsList()) {
      if (StrPtr *v = data->GetLine(el, 0, &cmt)) dict->SetVar(el->tag, *v);
      continue;
    }
    for (int n = 0;; n++) {
      StrPtr *v = data->GetLine(el, n, &cmt);
      if (!v) break;
      // v may live in data's buffer; copy before the next GetLine.
      StrBuf value(*v);
      dict->SetVar(el->tag.Text(), n, value);
    }
  }
}
