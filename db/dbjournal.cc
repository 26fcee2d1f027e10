// Journal files: the record writer, the tokenizer that reads records
// back, and whole-file writes that replace a name only when complete.
//
// Invariants (checked by assert where cheap):
//  1. A record is built whole in memory and handed to the file with one
//     write (under one lock for an append file); the buffer is emptied
//     after every record, written or failed, so no record carries part of
//     another.
//  2. 0 <= rpos <= rlen <= sizeof rbuf. At most one byte is pushed back,
//     and only the byte the last NextChar gave from the buffer.
//  3. Every newline read advances line exactly once, in whatever state the
//     tokenizer is.
//  4. The reader holds at most one word, and never more than its bound:
//     kMaxWord for words, 24 bytes for opcodes and numbers, kNulTail past
//     a NUL. A NUL never reaches a caller as part of an accepted word.
//  5. A replacing write touches only its temporary file until Commit; the
//     name holds the old file, or the whole new one once synced.
#include "dbjournal.h"

#include <cassert>
#include <cstring>

#include "btree.h"
#include "charclass.h"
#include "dbrecord.h"
#include "filesys.h"

#define JNL_ERR(argc) ErrorOf(E_FATAL, argc, EV_NONE, 2, 0)

const ErrorId ErrJournal::BadOpcode = {JNL_ERR(1), "Bad opcode '%1' journal record!"};
const ErrorId ErrJournal::BadQuoting = {JNL_ERR(1), "Bad quoting in journal file at line %1!"};
const ErrorId ErrJournal::EndOfInput = {JNL_ERR(0), "End of input in middle of word!"};
const ErrorId ErrJournal::WordTooBig = {JNL_ERR(0), "Word too big for a number!"};
const ErrorId ErrJournal::OctetsTooLong = {JNL_ERR(0), "Octet stream too long!"};
const ErrorId ErrJournal::OctetsMismatch = {JNL_ERR(0), "Octet stream size mismatch!"};
const ErrorId ErrJournal::BadNumber = {JNL_ERR(1), "Bad number '%1' in journal record!"};
const ErrorId ErrJournal::NulInWord = {JNL_ERR(1), "NUL byte in journal word '%1'!"};
const ErrorId ErrJournal::WordTooLong = {JNL_ERR(0), "Journal word longer than a row can hold!"};

static const char *const opWords[] = {"pv", "put", "rv", "dv", "del", "vv", "ver"};

// A text column holds at most a B-tree value less the version byte and
// its NUL.
static_assert(DbJournal::kMaxWord == BTree::kMaxData - 2, "journal words fit a row");

// Words longer than these are refused as soon as they are read.
static const int kMaxOpcode = 24;
static const int kMaxNumber = 24;
// Bytes of a field kept after a NUL, for the message.
static const int kNulTail = 16;

void DbJournal::PutRecord(const char *table, const DbRecord &schema, DbJournalOp op,
                          const void *rec, Error *e) {
  if (e->Test()) return;
  // The words written, by opcode; the old forms are only read.
  static const char *const written[] = {"pv", nullptr, "rv", "dv", nullptr, "vv", nullptr};
  const char *w = op >= 0 && op < (int)(sizeof written / sizeof *written) ? written[op] : nullptr;
  if (!w) return;
  PutPlain(StrRef(w), e);
  PutNumber(schema.Version(), e);
  PutWord(StrRef(table), e);
  schema.PutJournal(this, rec, e);
  EndRecord(e);
}

int DbJournal::GetOpcode(int *op, Error *e) {
  StrBuf w;
  *op = 0;
  if (!GetToken(&w, kMaxOpcode, e)) {
    if (!e->Test() && w.Length()) {
      // Longer than any opcode: shown as far as it was read.
      w.Append("...");
      e->Set(ErrJournal::BadOpcode) << w;
    }
    return 0;
  }
  // The code of each word of opWords.
  static const int codes[] = {DBJ_PUT, DBJ_OPUT, DBJ_PUT, DBJ_DEL, DBJ_ODEL, DBJ_VERIFY, DBJ_OVER};
  static_assert(sizeof codes / sizeof *codes == sizeof opWords / sizeof *opWords,
                "one code a word");
  for (int i = 0; i < (int)(sizeof codes / sizeof *codes); i++)
    if (w == opWords[i]) {
      *op = codes[i];
      return 1;
    }
  StrBuf v;
  Visible(w, &v);
  e->Set(ErrJournal::BadOpcode) << v;
  return 0;
}

int DbJournal::GetToken(StrBuf *out, int, Error *e) {
  return GetWord(out, e);
}

void DbJournal::Visible(const StrPtr &w, StrBuf *out) {
  const char *p = w.Text(), *end = w.End();
  while (p < end) {
    const char *z = (const char *)memchr(p, 0, (size_t)(end - p));
    if (!z) {
      out->Append(p, (int)(end - p));
      break;
    }
    out->Append(p, (int)(z - p));
    out->Append("\\0", 2);
    p = z + 1;
  }
}

// DbJournalFile

DbJournalFile::DbJournalFile(FileSysType fileType) : DbJournalFile() {
  file = FileSys::Create(fileType);
}

DbJournalFile::DbJournalFile()
    : file(nullptr),
      replacing(0),
      line(1),
      rpos(0),
      rlen(0),
      eof(0),
      readFailed(0),
      lastEnd(-1),
      nulMore(0),
      endCut(0) {}

DbJournalFile::~DbJournalFile() {
  // An uncommitted replacing write is delete-on-close: its temporary goes.
  delete file;
}

void DbJournalFile::SetName(const StrPtr &n) {
  name.Set(n);
  if (file) file->Set(n);
}

void DbJournalFile::SetName(const char *n) {
  SetName(StrRef(n));
}

void DbJournalFile::Perms(FilePerm perm) {
  if (file) file->Perms(perm);
}

void DbJournalFile::Reset() {
  line = 1;
  rpos = rlen = eof = readFailed = 0;
  lastEnd = -1;
  record.Clear();
}

void DbJournalFile::Open(FileOpenMode mode, Error *e) {
  if (e->Test() || !file) return;
  // Journals and checkpoints hold password digests.
  file->SetPrivate();
  file->Open(mode, e);
  Reset();
  // A live journal torn by a crash: new records must not run into the
  // torn one, or nothing after it would replay.
  if (mode == FOM_WRITE)
    if (FileIOAppend *a = dynamic_cast<FileIOAppend *>(file)) a->CutTornLine(e);
}

const ErrorId ErrDbOutput::NamedLink = {
    ErrorOf(E_FAILED, 1, EV_USAGE, 2, 0),
    "%1 is a symbolic link: name the file itself, not a link to it."};

DbOutputKind DbOutputOf(FileSys *named) {
  int st = named->Stat();
  if (st & FSF_SYMLINK) return DBO_LINK;
  if ((st & FSF_EXISTS) && (st & FSF_SPECIAL) && !(st & FSF_DIRECTORY)) return DBO_STREAM;
  return DBO_REPLACE;
}

void DbJournalFile::OpenReplace(Error *e) {
  if (e->Test() || !file) return;
  file->SetPrivate();
  file->SetStream(0);
  Reset();
  if (name == "-") {
    file->Open(FOM_WRITE, e);
    return;
  }
  switch (DbOutputOf(file)) {
    case DBO_LINK:
      // Renaming over it would replace the link, not the file it names.
      e->Set(ErrDbOutput::NamedLink) << name;
      return;
    case DBO_STREAM:
      // A reader is waiting on it, or it is a device: nothing to rename.
      file->SetStream();
      file->Open(FOM_WRITE, e);
      return;
    case DBO_REPLACE:
      break;
  }
  // A temporary name is created exclusively and never through a link.
  file->MakeLocalTemp(name.Text());
  file->SetDeleteOnClose();
  file->SetSyncOnClose();
  replacing = 1;
  file->Open(FOM_WRITE, e);
}

void DbJournalFile::Commit(Error *e) {
  if (!file) return;
  if (!replacing) {
    Error ce;
    file->Close(e->Test() ? &ce : e);
    return;
  }
  replacing = 0;
  Error ce;
  file->Close(e->Test() ? &ce : e);
  if (!e->Test()) {
    FileSys *target = FileSys::Create(FST_BINARY);
    target->Set(name);
    // Removes the temporary when it fails.
    file->Rename(target, e);
    delete target;
  }
  if (e->Test()) {
    file->Unlink();
  } else {
    FileSys::SyncDir(name, e);
  }
  file->ClearDeleteOnClose();
  file->SetSyncOnClose(0);
  file->Set(name);
}

void DbJournalFile::Close(Error *e) {
  if (!file) return;
  if (replacing) {
    // Never committed: the write is abandoned.
    replacing = 0;
    Error ce;
    file->Close(&ce);
    file->Unlink();
    file->ClearDeleteOnClose();
    file->SetSyncOnClose(0);
    file->Set(name);
    return;
  }
  file->Close(e);
}

int DbJournalFile::Stat() {
  return file ? file->Stat() : 0;
}

void DbJournalFile::Truncate(Error *e) {
  if (!e->Test() && file) file->Truncate(e);
}

void DbJournalFile::Copy(DbJournalFile *to, Error *e) {
  if (e->Test() || !file || !to->file) return;
  file->Open(FOM_READ, e);
  if (e->Test()) return;
  to->OpenReplace(e);
  char buf[4096];
  while (!e->Test()) {
    int n = file->Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    to->file->Write(buf, n, e);
  }
  Error ce;
  file->Close(&ce);
  to->Commit(e);
}

const char *DbJournalFile::Name() {
  return name.Text();
}

int DbJournalFile::Fill(char *buf, int len, Error *e) {
  if (!file) return 0;
  int n = file->Read(buf, len, e);
  return n > 0 && !e->Test() ? n : 0;
}

void DbJournalFile::Flush(const char *buf, int len, Error *e) {
  if (file) file->Write(buf, len, e);
}

inline int DbJournalFile::NextChar(Error *e) {
  assert(rpos >= 0 && rpos <= rlen && rlen <= (int)sizeof rbuf);
  if (rpos >= rlen) {
    if (eof) return -1;
    rlen = Fill(rbuf, sizeof rbuf, e);
    rpos = 0;
    if (rlen <= 0) {
      rlen = 0;
      eof = 1;
      // A read that failed is no end of the input: nothing after it is
      // known, so nothing read before it can be called torn.
      if (e->Test()) readFailed = 1;
      return -1;
    }
  }
  return (unsigned char)rbuf[rpos++];
}

// After a NUL in a word: the NUL and the rest of its field, up to white
// space (or a quote's "@"), keeping at most kNulTail bytes. Reading stops
// there, so a stream of NULs costs nothing.
int DbJournalFile::NulTail(StrBuf *out, int quoted, Error *e) {
  out->Append("", 1);
  nulMore = 0;
  for (int kept = 0;; kept++) {
    int c = NextChar(e);
    if (c < 0) break;
    if (IsCSpace(c) || (quoted && c == '@')) {
      if (c == '\n') line++;
      lastEnd = c;
      break;
    }
    if (kept == kNulTail) {
      nulMore = 1;
      break;
    }
    char b = (char)c;
    out->Append(&b, 1);
  }
  out->Terminate();
  return e->Test() ? kWordFailed : kWordNul;
}

int DbJournalFile::Word(StrBuf *out, int max, Error *e) {
  out->Clear();
  if (e->Test()) return kWordFailed;
  lastEnd = -1;
  nulMore = 0;
  endCut = 0;
  int c;
  do {
    c = NextChar(e);
    if (c == '\n') line++;
  } while (IsCSpace(c));
  if (c < 0) {
    endCut = 1;
    return e->Test() ? kWordFailed : kWordEnd;
  }

  if (c != '@') {
    // A plain word: everything up to white space.
    char piece[128];
    int n = 0;
    for (;;) {
      if (c == 0) {
        out->Append(piece, n);
        return NulTail(out, 0, e);
      }
      if (n == (int)sizeof piece) {
        out->Append(piece, n);
        n = 0;
      }
      if (out->Length() + n >= max) {
        out->Append(piece, n);
        out->Terminate();
        return kWordLong;
      }
      piece[n++] = (char)c;
      c = NextChar(e);
      if (c < 0) {
        out->Append(piece, n);
        out->Terminate();
        if (e->Test()) return kWordFailed;
        endCut = 1;
        e->Set(ErrJournal::EndOfInput);
        return kWordFailed;
      }
      if (IsCSpace(c)) {
        if (c == '\n') line++;
        lastEnd = c;
        break;
      }
    }
    out->Append(piece, n);
    out->Terminate();
    return kWordOk;
  }

  // A quoted word: runs of ordinary bytes are copied straight from the
  // read buffer.
  for (;;) {
    while (rpos < rlen) {
      char *p = rbuf + rpos;
      char *end = rbuf + rlen;
      char *q = p;
      while (q < end && *q != '@' && *q != '\n' && *q != 0) q++;
      if (out->Length() + (q - p) > max) {
        out->Terminate();
        return kWordLong;
      }
      if (q > p) out->Append(p, (int)(q - p));
      rpos += (int)(q - p);
      if (q == end) break;
      rpos++;
      // NextChar may refill the buffer under q.
      char at = *q;
      if (at == 0) return NulTail(out, 1, e);
      if (at == '\n') line++;
      int d = at == '\n' ? '\n' : NextChar(e);
      // After an "@": a second "@" is kept, white space ends the word.
      if (at == '@' && (d < 0 || IsCSpace(d))) {
        if (d == '\n') line++;
        lastEnd = d;
        out->Terminate();
        return e->Test() ? kWordFailed : kWordOk;
      }
      if (at == '@' && d != '@') {
        out->Terminate();
        e->Set(ErrJournal::BadQuoting) << line;
        return kWordFailed;
      }
      if (out->Length() + 1 > max) {
        out->Terminate();
        return kWordLong;
      }
      char k = (char)d;
      out->Append(&k, 1);
    }
    // Buffer used up: refill and go on.
    int c2 = NextChar(e);
    if (c2 < 0) {
      out->Terminate();
      if (e->Test()) return kWordFailed;
      endCut = 1;
      if (!out->Length()) return kWordEnd;
      e->Set(ErrJournal::EndOfInput);
      return kWordFailed;
    }
    assert(rpos > 0);
    rpos--;  // push back: the loop above scans it
  }
}

StrBuf &DbJournalFile::Shown(const StrBuf &w) {
  shown.Clear();
  Visible(w, &shown);
  if (nulMore) shown.Append("...");
  return shown;
}

int DbJournalFile::GetWord(StrBuf *out, int max, Error *e) {
  switch (Word(out, max < kMaxWord ? max : kMaxWord, e)) {
    case kWordOk:
      return 1;
    case kWordNul:
      e->Set(ErrJournal::NulInWord) << Shown(*out);
      return 0;
    case kWordLong:
      e->Set(ErrJournal::WordTooLong);
      return 0;
  }
  return 0;
}

int DbJournalFile::GetToken(StrBuf *out, int max, Error *e) {
  int r = Word(out, max, e);
  if (r == kWordNul) {
    StrBuf w(Shown(*out));
    out->Set(w);
    return 1;
  }
  if (r == kWordLong) return 0;
  if (r != kWordOk) out->Clear();
  return r == kWordOk;
}

int DbJournalFile::EndOfRecord(Error *e) {
  if (lastEnd == '\n') return 1;
  for (;;) {
    int c = NextChar(e);
    if (c < 0) return 0;
    if (c == '\n') {
      line++;
      lastEnd = c;
      return 1;
    }
    if (!IsCSpace(c)) {
      assert(rpos > 0);
      rpos--;  // the next record, on the same line
      return 1;
    }
  }
}

int DbJournalFile::AtEnd() {
  return eof && !readFailed && rpos >= rlen;
}

int DbJournalFile::GetNumber(int *out, Error *e) {
  StrBuf &w = scratch;
  int r = Word(&w, kMaxNumber, e);
  if (r == kWordLong) {
    e->Set(ErrJournal::WordTooBig);
    return 0;
  }
  if (r == kWordNul) {
    e->Set(ErrJournal::BadNumber) << Shown(w);
    return 0;
  }
  if (r != kWordOk) return 0;
  // A signed decimal number that fits 32 bits.
  const char *p = w.Text();
  int neg = *p == '-';
  if (neg) p++;
  long long v = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) {
    v = v * 10 + (*p - '0');
    if (v > 2147483648LL) break;
  }
  if (p != w.End() || !digits || (neg ? v > 2147483648LL : v > 2147483647LL)) {
    e->Set(ErrJournal::BadNumber) << Shown(w);
    return 0;
  }
  *out = (int)(neg ? -v : v);
  return 1;
}

int DbJournalFile::GetOctets(int size, unsigned char *out, Error *e) {
  if (size > 128) {
    e->Set(ErrJournal::OctetsTooLong);
    return 0;
  }
  StrBuf &w = scratch;
  int r = Word(&w, 2 * size, e);
  if (r == kWordNul || r == kWordLong) {
    e->Set(ErrJournal::OctetsMismatch);
    return 0;
  }
  if (r != kWordOk) return 0;
  if (w.Length() != 2 * size) {
    e->Set(ErrJournal::OctetsMismatch);
    return 0;
  }
  for (int i = 0; i < size; i++) {
    int h = HexDigitValue(w.Text()[2 * i]), l = HexDigitValue(w.Text()[2 * i + 1]);
    if (h < 0 || l < 0) {
      e->Set(ErrJournal::OctetsMismatch);
      return 0;
    }
    out[i] = (unsigned char)(h << 4 | l);
  }
  return 1;
}

void DbJournalFile::PutWord(const StrPtr &w, Error *e) {
  if (e->Test()) return;
  record.Append("@", 1);
  const char *p = w.Text(), *end = w.End();
  while (p < end) {
    const char *q = (const char *)memchr(p, '@', end - p);
    if (!q) {
      record.Append(p, (int)(end - p));
      break;
    }
    record.Append(p, (int)(q - p) + 1);
    record.Append("@", 1);
    p = q + 1;
  }
  record.Append("@ ", 2);
}

void DbJournalFile::PutPlain(const StrPtr &w, Error *e) {
  if (e->Test()) return;
  record.Append(w);
  record.Append(" ", 1);
}

void DbJournalFile::PutNumber(int n, Error *e) {
  if (e->Test()) return;
  StrNum s(n);
  record.Append(s);
  record.Append(" ", 1);
}

void DbJournalFile::PutOctets(const unsigned char *p, int size, Error *e) {
  if (e->Test()) return;
  StrOps::XfromO(record, p, size);
  record.Append(" ", 1);
}

void DbJournalFile::EndRecord(Error *e) {
  if (!e->Test()) {
    record.Append("\n", 1);
    // One write per record: an append-under-lock file adds it whole.
    if (held)
      held->Append(record.Text(), record.Length());
    else
      Flush(record.Text(), record.Length(), e);
  }
  record.Clear();
}

void DbJournalFile::WriteRaw(const char *p, int len, Error *e) {
  if (!e->Test() && len > 0) Flush(p, len, e);
}

// DbJournalStdio

DbJournalStdio::DbJournalStdio() : DbJournalFile(FST_TEXT) {
  SetName("-");
  Open(FOM_WRITE, &err);
}

DbJournalStdio::~DbJournalStdio() {
  Error e;
  Close(&e);
}
