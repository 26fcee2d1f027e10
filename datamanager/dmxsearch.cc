// Evaluation of job expressions over the job index: db.ixtext for words of text fields, db.ixdate
// for dates.

#include "dmxsearch.h"

#include <climits>

#include "datetime.h"
#include "dbtable.h"
#include "spec.h"

// Turns a job expression tree into the sorted set of job names it selects. The evaluator walks
// down from the root: a word or a comparison becomes a pipe that scans one index, and the pipe is
// drained into an array that is sorted and stripped of duplicates. And and or nodes combine the
// arrays of their operands; a not is accepted only as one operand of an and, where it subtracts.
// An error set on the way keeps later scans from running, and the array built so far is returned.
const ErrorId ErrDmxSearch::BadNot = {ErrorOf(E_FAILED, 0, EV_USAGE, 6, 42),
                                      "Can't handle ^ (not) operator there."};

namespace {

DbField resultFields[] = {{"XSvalue", DBT_KEY, 1, 0, 0}};

struct ResultLayout {
  DbRecord schema;
  ResultLayout() { schema.SetOffsets(resultFields, 1, 0, nullptr); }
};

// Built on the first call and shared from then on, so the schema exists before a pipe hands it to
// its base class.
const ResultLayout &Layout() {
  static ResultLayout l;
  return l;
}

// A day without a time stands for this many seconds from its midnight.
const int kDay = 86400;

StrBuf *ResultValue(void *rec) {
  return resultFields[0].GetStrBuf(rec);
}

}  // namespace

const DbRecord *DmxSearch::ResultSchema() {
  return &Layout().schema;
}

// Text search.

DmxTextSearchPipe::DmxTextSearchPipe(DbTable *t, const StrPtr &v, int c, int o, Error *e)
    : DbPipe(DmxSearch::ResultSchema()),
      table(t),
      value(v),
      code(c),
      op(o),
      pattern(nullptr),
      started(0),
      done(0) {
  StrOps::Lower(value);
  MapHalf *h = new MapHalf(value);
  // Without wildcards pattern stays null and Get compares whole words by op; with a pattern, op
  // plays no part.
  if (!h->IsWild()) {
    delete h;
    return;
  }
  // The maps refuse what their slots cannot hold; so does a search.
  char marks[kMapSlots] = {};
  h->Validate(marks, e);
  if (e->Test()) {
    delete h;
    done = 1;
    return;
  }
  // The fixed text before the first wildcard bounds the scan: "ab*c" gives the prefix "ab". A
  // pattern that starts with a wildcard has an empty prefix, so every row is read.
  pattern = h;
  prefix.Set(value.Text(), h->FixedLen());
}

DmxTextSearchPipe::~DmxTextSearchPipe() {
  delete pattern;
}

int DmxTextSearchPipe::Get(void *rec, Error *e) {
  if (done || e->Test()) return 0;
  DmrIxtext row;
  if (!started) {
    started = 1;
    // These cases have a lowest word to start from; "<" and "<=" have none and start at the first
    // row.
    if (pattern || op == JEX_EQ || op == JEX_GT || op == JEX_GE) {
      row.ITword.Set(pattern ? prefix : value);
      row.ITattr = code;
      table->Position(&row);
    } else {
      table->Position(nullptr);
    }
  }
  while (table->Scan(&row, e)) {
    const StrBuf &w = row.ITword;
    if (pattern) {
      // Rows come in word order, so the first word without the prefix ends the scan, while a
      // mismatch further on skips just that row.
      if (w.Length() < prefix.Length() || memcmp(w.Text(), prefix.Text(), prefix.Length())) break;
      MapParams params;
      if (!pattern->Match(w, params)) continue;
    } else {
      int c = w.Compare(value);
      if (op == JEX_EQ && c) break;
      if (op == JEX_GT && c <= 0) continue;
      if (op == JEX_GE && c < 0) continue;
      if (op == JEX_LT && c >= 0) break;
      if (op == JEX_LE && c > 0) break;
    }
    // Rows of other fields lie among the wanted ones, so they are skipped and do not end the scan.
    if (code && row.ITattr != code) continue;
    ResultValue(rec)->Set(row.ITvalue);
    count++;
    return 1;
  }
  done = 1;
  return 0;
}

// Date search.

DmxDateSearchPipe::DmxDateSearchPipe(DbTable *t, int date, int wholeDay, int c, int o)
    : DbPipe(DmxSearch::ResultSchema()),
      table(t),
      low(date),
      high(date),
      exclusive(0),
      code(c),
      op(o),
      started(0),
      done(0) {
  if (!wholeDay) return;
  // The last day a date can hold ends past the largest date: its end is
  // then that date, taken inclusively.
  long long next = (long long)date + kDay;
  int past = next > INT_MAX;
  // With midnight at 864000, "=" passes 864000 to 950399, ">" becomes ">= 950400" and "<=" becomes
  // "< 950400". "<" and ">=" already compare with midnight and stay as they are.
  if (op == JEX_EQ) {
    // The day is [midnight, next midnight): the next midnight is the next
    // day's.
    high = past ? INT_MAX : (int)next;
    exclusive = !past;
  } else if (op == JEX_GT) {
    op = JEX_GE;
    low = past ? INT_MAX : (int)next;
    if (past) done = 1;
  } else if (op == JEX_LE) {
    op = past ? JEX_LE : JEX_LT;
    low = past ? INT_MAX : (int)next;
  }
}

int DmxDateSearchPipe::Get(void *rec, Error *e) {
  if (done || e->Test()) return 0;
  DmrIxdate row;
  if (!started) {
    started = 1;
    if (op == JEX_EQ || op == JEX_GT || op == JEX_GE) {
      row.IDdate = low;
      row.IDattr = code;
      table->Position(&row);
    } else {
      table->Position(nullptr);
    }
  }
  while (table->Scan(&row, e)) {
    int d = row.IDdate;
    if (op == JEX_EQ && (d > high || (exclusive && d == high))) break;
    if (op == JEX_EQ && d < low) continue;
    if (op == JEX_GT && d <= low) continue;
    if (op == JEX_GE && d < low) continue;
    if (op == JEX_LT && d >= low) break;
    if (op == JEX_LE && d > low) break;
    if (code && row.IDattr != code) continue;
    ResultValue(rec)->Set(row.IDvalue);
    count++;
    return 1;
  }
  done = 1;
  return 0;
}

// Evaluation.

namespace {

class Evaluator {
 public:
  Evaluator(DbTable *ixdate, DbTable *ixtext, const Spec *spec)
      : ixdate(ixdate), ixtext(ixtext), spec(spec) {}

  DbRecordArray *Eval(JobExpr *n, Error *e) {
    if (e->Test()) return Empty();
    switch (n->kind) {
      case JEX_AND:
        return And(n, e);
      case JEX_OR:
        return Or(n, e);
      case JEX_NOT:
        // And takes its own not operands apart, so a not that arrives here stands elsewhere, such
        // as at the root or under an or.
        e->Set(ErrDmxSearch::BadNot);
        return Empty();
      case JEX_WORD:
        return Collect(new DmxTextSearchPipe(ixtext, n->text, 0, JEX_EQ, e), e);
      default:
        return Compare(n, e);
    }
  }

 private:
  static DbRecordArray *Empty() { return new DbRecordArray(DmxSearch::ResultSchema()); }

  // Drains and deletes the pipe; sorted, without duplicates.
  static DbRecordArray *Collect(DbPipe *p, Error *e) {
    DbRecordArray *a = Empty();
    if (!e->Test()) p->Fill(a, e);
    delete p;
    const DbRecord &order = *DmxSearch::ResultSchema();
    a->Sort(order);
    a->Uniq(order);
    return a;
  }

  DbRecordArray *And(JobExpr *n, Error *e) {
    // a & (b & c) becomes (a & b) & c, so a right operand is never an and.
    while (n->right->kind == JEX_AND) {
      JobExpr *r = n->right;
      n->right = r->right;
      r->right = r->left;
      r->left = n->left;
      n->left = r;
    }
    JobExpr *l = n->left, *r = n->right;
    const DbRecord &order = *DmxSearch::ResultSchema();
    if (l->kind == JEX_NOT && r->kind == JEX_NOT) {
      e->Set(ErrDmxSearch::BadNot);
      return Empty();
    }
    if (l->kind == JEX_NOT || r->kind == JEX_NOT) {
      // The operand of a not hangs on its left link. The positive side is evaluated first,
      // whichever side it is on, and when it is empty the second scan is saved.
      JobExpr *keep = l->kind == JEX_NOT ? r : l;
      JobExpr *drop = l->kind == JEX_NOT ? l->left : r->left;
      DbRecordArray *first = Eval(keep, e);
      if (!first->Count() || e->Test()) return first;
      DbRecordArray *second = Eval(drop, e);
      first->RemoveCommon(second, order);
      delete second;
      return first;
    }
    DbRecordArray *first = Eval(l, e);
    if (!first->Count() || e->Test()) return first;
    DbRecordArray *second = Eval(r, e);
    first->Intersect(second, order);
    delete second;
    return first;
  }

  DbRecordArray *Or(JobExpr *n, Error *e) {
    DbRecordArray *first = Eval(n->left, e);
    DbRecordArray *second = Eval(n->right, e);
    if (!first->Count()) {
      delete first;
      return second;
    }
    first->Merge(second, *DmxSearch::ResultSchema());
    delete second;
    return first;
  }

  DbRecordArray *Compare(JobExpr *n, Error *e) {
    const StrBuf &field = n->left->text;
    const StrBuf &value = n->right->text;
    int code = 0, isDate = 0;
    if (spec) {
      SpecElem *el = spec->Find(field, e);
      if (!el) return Empty();
      code = el->code;
      isDate = el->type == SDT_DATE;
    } else {
      code = FieldCode(field);
    }
    if (!isDate) return Collect(new DmxTextSearchPipe(ixtext, value, code, n->kind, e), e);
    DateTime d;
    d.Set(value.Text(), e);
    if (e->Test()) return Empty();
    return Collect(new DmxDateSearchPipe(ixdate, d.Value(), d.IsWholeDay(), code, n->kind), e);
  }

  // A field named by its code; any other name means any field.
  static int FieldCode(const StrPtr &name) {
    int v = 0;
    if (!name.Length()) return 0;
    for (int i = 0; i < name.Length(); i++) {
      char c = name.Text()[i];
      // Testing v before it grows keeps it inside an int: 100000000 still takes a digit and
      // becomes at most 1000000009, and one more digit after that gives 0.
      if (c < '0' || c > '9' || v > 100000000) return 0;
      v = v * 10 + (c - '0');
    }
    return v;
  }

  DbTable *ixdate;
  DbTable *ixtext;
  const Spec *spec;
};

}  // namespace

DbRecordArray *DmxSearch::Search(DmHandle *h, JobExpr *root, const Spec *spec, Error *e) {
  if (e->Test() || !root) return nullptr;
  // Collect drains and deletes each pipe before Eval returns, so no pipe outlives these locks.
  DmLocks locks(h);
  DbTable *ixdate = locks.GetDb(DBT_IXDATE, 1, e);
  DbTable *ixtext = locks.GetDb(DBT_IXTEXT, 1, e);
  if (!ixdate || !ixtext) return nullptr;
  Evaluator ev(ixdate, ixtext, spec);
  return ev.Eval(root, e);
}
