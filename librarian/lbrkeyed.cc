// Keyword expansion: a filter Lbr that rewrites "$Name$" and "$Name: value $" spans in the bytes
// passing through it, in either direction, with the values a dictionary gives.

#include "lbrkeyed.h"

#include <cstring>

#include "strdict.h"

// Rewrites dollar-delimited spans as bytes pass between the caller and an inner Lbr. Step serves
// both directions: it moves bytes from the window in/inLen to the window out/outRoom and keeps its
// place in state and pending, so a span may straddle calls. Read fills buf from the inner Lbr and
// lets Step write to the caller's memory; Write takes the caller's memory as input and collects
// output in buf. Close must follow the last Write, since it sends on what is still held.
LbrKeyed::LbrKeyed(Lbr *l, StrDict *k)
    : Lbr(l->GetFile(), l->GetRev()),
      lbr(l),
      dict(k),
      mode(0),
      state(0),
      eof(0),
      pendPos(0),
      in(nullptr),
      inLen(0),
      out(buf),
      outRoom(kBufSize) {
  root.Set(l->GetRoot());
}

LbrKeyed::~LbrKeyed() {
  delete lbr;
  delete dict;
}

void LbrKeyed::Open(int m, Error *e) {
  if (e->Test()) return;
  mode = m;
  state = 0;
  eof = 0;
  pending.Clear();
  pendPos = 0;
  in = nullptr;
  inLen = 0;
  out = buf;
  outRoom = kBufSize;
  lbr->Open(m, e);
}

// With "Id" valued "//d/f#3", the input "$Id: old $" sends its first "$" at once, collects "Id:
// old ", turns that into "Id: //d/f#3 $" and delivers it.
void LbrKeyed::Step() {
  while (outRoom > 0 && (state == 2 || inLen > 0)) {
    if (state == 2) {
      int n = pending.Length() - pendPos;
      if (n > outRoom) n = outRoom;
      memcpy(out, pending.Text() + pendPos, (size_t)n);
      out += n;
      outRoom -= n;
      pendPos += n;
      // Also true at once for an empty pending, as "$$" can leave, so state 2 ends even with no
      // byte to deliver.
      if (pendPos >= pending.Length()) {
        state = 0;
        pending.Clear();
        pendPos = 0;
      }
      continue;
    }
    if (state == 0) {
      int n = inLen < outRoom ? inLen : outRoom;
      const char *d = (const char *)memchr(in, '$', (size_t)n);
      if (d) n = (int)(d - in) + 1;
      memcpy(out, in, (size_t)n);
      out += n;
      outRoom -= n;
      in += n;
      inLen -= n;
      if (d) {
        state = 1;
        pending.Clear();
      }
      continue;
    }
    // Collecting: the input up to the next "$", or all of it.
    const char *d = (const char *)memchr(in, '$', (size_t)inLen);
    int stretch = d ? (int)(d - in) : inLen;  // without the "$"
    // Testing the new stretch is enough, as earlier pieces passed before they were appended. The
    // input is not advanced, so state 0 copies the stretch once pending is out.
    if (memchr(in, '\n', (size_t)stretch) || memchr(in, 0, (size_t)stretch) ||
        pending.Length() + stretch > kMaxSpan) {
      // Not a span: what was held goes out; the stretch is copied afresh.
      state = 2;
      pendPos = 0;
      continue;
    }
    if (!d) {
      pending.Append(in, stretch);
      in += stretch;
      inLen = 0;
      return;  // the closing "$" is still to come
    }
    pending.Append(in, stretch);
    const char *colon = (const char *)memchr(pending.Text(), ':', (size_t)pending.Length());
    name.Set(pending.Text(), colon ? (int)(colon - pending.Text()) : pending.Length());
    // Null leaves pending as collected, so the text passes unchanged; an empty value shortens the
    // span to "$Name$".
    StrPtr *value = dict->GetVar(name);
    if (value) {
      pending.Set(name);
      if (value->Length()) {
        pending.Append(": ");
        pending.Append(*value);
        pending.Append(" $");
      } else {
        pending.Append("$");
      }
      in += stretch + 1;
      inLen -= stretch + 1;
    } else {
      // The closing "$" stays in the input: it opens the next span.
      in += stretch;
      inLen -= stretch;
    }
    state = 2;
    pendPos = 0;
  }
}

int LbrKeyed::Read(char *b, int len, Error *e) {
  if (e->Test()) return 0;
  out = b;
  outRoom = len;
  while (outRoom > 0) {
    if (state != 2 && inLen == 0) {
      if (eof) {
        // The content ended inside a span: the collected part goes out unchanged, over several
        // calls if the caller's buffer is small.
        if (state == 1) {
          state = 2;
          pendPos = 0;
          continue;
        }
        break;
      }
      int n = lbr->Read(buf, kBufSize, e);
      if (e->Test()) return 0;
      if (n <= 0) {
        eof = 1;
        continue;
      }
      in = buf;
      inLen = n;
    }
    Step();
  }
  return len - outRoom;
}

void LbrKeyed::FlushOut(Error *e) {
  int n = kBufSize - outRoom;
  if (n > 0) lbr->Write(buf, n, e);
  out = buf;
  outRoom = kBufSize;
}

// The caller's buffer is used only during the call: an open span is copied to pending, and
// finished output waits in buf.
void LbrKeyed::Write(const char *b, int len, Error *e) {
  if (e->Test()) return;
  in = b;
  inLen = len;
  while (!e->Test() && (inLen > 0 || state == 2)) {
    if (outRoom == 0) FlushOut(e);
    Step();
    if (state == 1 && inLen == 0) break;
  }
  in = nullptr;
  inLen = 0;
}

void LbrKeyed::Close(Error *e) {
  if (mode == 1 && !e->Test()) {
    if (state == 1) {
      state = 2;
      pendPos = 0;
    }
    while (!e->Test() && state == 2) {
      if (outRoom == 0) FlushOut(e);
      Step();
    }
    if (!e->Test()) FlushOut(e);
  }
  // Reached after an error too, so the inner Lbr is still closed.
  lbr->Close(e);
}

void LbrKeyed::SetBatch(LbrBatch *b) {
  lbr->SetBatch(b);
}

void LbrKeyed::SetSeries(LbrSeries *s) {
  lbr->SetSeries(s);
}

void LbrKeyed::CheckIn(Error *e) {
  lbr->CheckIn(e);
}

void LbrKeyed::Delete(Error *e) {
  lbr->Delete(e);
}

// Forwarded explicitly: the inherited version would call Delete, and the inner storage's own
// Withdraw would be bypassed.
void LbrKeyed::Withdraw(Error *e) {
  lbr->Withdraw(e);
}
