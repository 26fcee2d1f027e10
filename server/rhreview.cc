// The commands review daemons read: review, reviews and logger.

#include "dbfmt.h"
#include "dmhandle.h"
#include "dmlists.h"
#include "dmpathmaps.h"
#include "dmreview.h"
#include "rh.h"
#include "rhframe.h"
#include "rhreport.h"
#include "strdict.h"

namespace {

// A decimal number of an option, or an error naming the option's value.
int Number(const StrPtr &text, Error *e) {
  const char *p = text.Text();
  // Empty text fails here, and one bad character fails the whole value: "12a" and "-5" are both
  // refused, since a sign is not a digit.
  int ok = *p != 0;
  for (; *p; p++) ok = ok && *p >= '0' && *p <= '9';
  if (!ok) {
    e->Set(ErrFmt::BadName) << "number" << text;
    return 0;
  }
  return text.Atoi();
}

// review and logger: list from the reader's mark to the last number, or
// with both -c and -t move the mark. logger is 1 for the event log.
void ReviewOrLogger(Rh *rh, const RhCommandDef &def, int logger, Error *e) {
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  StrPtr *c = f.Opt('c'), *t = f.Opt('t');
  // With neither option the listing starts at 1.
  int first = 1;
  if (c) {
    first = Number(*c, e);
    if (e->Test()) return;
  }
  // Giving both options writes a counter instead of listing, so that form asks for RT_REVIEW
  // rather than the RT_LIST in the definition.
  f.Begin(e, 1, c && t ? RT_REVIEW : RT_LIST);
  if (e->Test()) return;
  DmHandle *h = rh->GetHandle();
  if (!c && t) {
    // The counter holds the last number already handled, so a mark of 41 starts the listing at 42.
    first = h->GetCounter(*t, e) + 1;
    if (e->Test()) return;
  }
  // The upper end is read once, before any row is listed, and bounds the query below.
  int last = h->GetCounter(StrRef(logger ? "logger" : "change"), e);
  if (e->Test()) return;

  // The -c number is passed on as given, without the +1: after "review -c 41 -t name", a later
  // "review -t name" starts at 42.
  if (c && t) {
    if (logger)
      DmLoggerMark(h, *t, first, e);
    else
      h->SetCounter(*t, first, 0, e);
    if (e->Test()) return;
    rh->EndCommand();
    return;
  }

  StrBuf line;
  StrBufDict r;
  if (logger) {
    DmLogger q(h, first, last, e);
    if (e->Test()) return;
    while (const DmrLogger *l = (const DmrLogger *)q.Next()) {
      if (rh->Dropped()) return;
      if (rh->IsTagged()) {
        // The dictionary is reused for each row, so the previous row's values are cleared first.
        r.Clear();
        r.SetVar("sequence", l->LGseq);
        r.SetVar("key", l->LGkey);
        r.SetVar("attr", l->LGattr);
        rh->OutputStat(&r);
      } else {
        q.Format(l, &line);
        rh->OutputData(line);
      }
    }
  } else {
    DmReview q(h, first, last, e);
    if (e->Test()) return;
    while (const void *rec = q.Next()) {
      if (rh->Dropped()) return;
      q.Format(rec, &line);
      rh->OutputData(line);
    }
  }
  if (rh->Dropped()) return;
  rh->EndCommand();
}

}  // namespace

void rhUserLogger(Rh *rh, Error *e) {
  static const RhCommandDef def = {"c:t:", OPT_NONE, "logger [ -c sequence# ] [ -t counter_name ]",
                                   0, RT_LIST};
  ReviewOrLogger(rh, def, 1, e);
}

void rhUserReview(Rh *rh, Error *e) {
  static const RhCommandDef def = {
      "c:t:", OPT_NONE, "review [ -c start_changelist# ] [ -t counter_name ]", 0, RT_LIST};
  ReviewOrLogger(rh, def, 0, e);
}

void rhUserReviews(Rh *rh, Error *e) {
  static const RhCommandDef def = {"c:", OPT_ANY, "reviews [ -c changelist# ] [ files... ]", 0,
                                   RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  int change = 0;
  if (StrPtr *c = f.Opt('c')) {
    change = ParseChangeNumber(*c, e);
    if (e->Test()) return;
  }
  f.Begin(e);
  if (e->Test()) return;
  DmReviewsOptions o;
  // Kept apart from the number, because change is also 0 when no -c was given.
  o.changeGiven = f.Opt('c') != nullptr;
  o.change = change;
  for (int i = 0; i < f.Argc(); i++) {
    StrPtr *arg = f.Argv(i);
    // An empty argument is passed as null, the same as an absent one.
    f.Maps()->SetArgument(arg && arg->Length() ? arg : nullptr, DRA_NONE1, e);
    if (e->Test()) {
      // A bad argument is reported and the loop moves on, whereas a failure to set up the query
      // below ends the command.
      rh->SendError(e);
      continue;
    }
    DmReviews q(f.Maps(), o, e);
    if (e->Test()) return;
    StrBuf line;
    while (const void *rec = q.Next()) {
      if (rh->Dropped()) return;
      q.Format(rec, &line);
      rh->OutputData(line);
    }
    if (rh->Dropped()) return;
  }
  rh->EndCommand();
}
