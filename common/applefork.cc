// AppleSingle and AppleDouble streams (RFC 1740) and the Apple file types, which keep a Macintosh
// file as a data file and a "%" header file.

#include "applefork.h"

#include "pathsys.h"

// Takes a stream of entries apart and builds one from entries, so that a single stream can live on
// disk as two files. AppleForkSplit accepts chunks of any size and drives a handler through
// WriteOpen, Write and WriteClose for each entry; DataFork passes the bytes to a file, while
// AppleForkCombine gathers them for a new stream. FileIOApple connects these: writing splits the
// caller's stream over both files, and opening for reading merges both files into a combine. A
// combine must receive all its entries before its first Read, which fixes the header.
const ErrorId ErrApple::BadHeader = {ErrorOf(E_FAILED, 0, EV_NONE, 1, 50),
                                     "Bad AppleSingle/Double header."};
const ErrorId ErrApple::Corrupted = {ErrorOf(E_FAILED, 0, EV_NONE, 1, 51),
                                     "AppleSingle/Double corrupted."};
const ErrorId ErrApple::MissingHandler = {ErrorOf(E_FATAL, 0, EV_NONE, 1, 52),
                                          "Missing AppleSingle/Double handler."};
const ErrorId ErrApple::Premature = {ErrorOf(E_FAILED, 0, EV_NONE, 1, 53),
                                     "Premature end of AppleSingle/Double data."};
const ErrorId ErrApple::ReadHeader = {ErrorOf(E_FAILED, 0, EV_NONE, 1, 54),
                                      "Unable to read AppleDouble Header."};
const ErrorId ErrApple::ReadData = {ErrorOf(E_FAILED, 0, EV_NONE, 1, 55),
                                    "Unable to read AppleDouble Data."};
const ErrorId ErrApple::WriteHeader = {ErrorOf(E_FAILED, 0, EV_NONE, 1, 56),
                                       "Unable to write AppleDouble Header."};

namespace {

const unsigned char kMagicSingle[4] = {0x00, 0x05, 0x16, 0x00};
const unsigned char kMagicDouble[4] = {0x00, 0x05, 0x16, 0x07};
const unsigned char kVersion[4] = {0x00, 0x02, 0x00, 0x00};

uint32_t Get32(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void Put32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

}  // namespace

AppleFork::~AppleFork() {}

// DataFork

void DataFork::WriteOpen(unsigned int, Error *e) {
  file->Open(FOM_WRITE, e);
}
void DataFork::Write(const char *buf, int len, Error *e) {
  file->Write(buf, len, e);
}
void DataFork::WriteClose(Error *e) {
  file->Close(e);
}

// AppleForkCombine

AppleForkCombine::AppleForkCombine()
    : temp(nullptr), entries(0), entryLength(0), isAppleSingle(0), readState(0), readOffset(0) {
  // The fixed part is 26 bytes: magic at 0, version at 4, 16 zero bytes, and at 24 the entry
  // count, which Read fills in. Read also replaces the magic if a data fork arrived.
  char *h = header.Alloc(26);
  memset(h, 0, 26);
  memcpy(h, kMagicDouble, 4);
  memcpy(h + 4, kVersion, 4);
}

AppleForkCombine::~AppleForkCombine() {
  delete temp;
}

// Adds a 12-byte descriptor of id, offset and length. The last two stay zero for now: WriteClose
// knows the length, and the offsets depend on the final number of descriptors.
void AppleForkCombine::WriteOpen(unsigned int id, Error *) {
  unsigned char *p = (unsigned char *)header.Alloc(12);
  Put32(p, id);
  Put32(p + 4, 0);
  Put32(p + 8, 0);
  if (id == 1) isAppleSingle = 1;
  entryLength = 0;
}

void AppleForkCombine::Write(const char *buf, int len, Error *e) {
  if (e->Test() || len <= 0) return;
  entryLength += (uint32_t)len;
  if (temp) {
    temp->Write(buf, len, e);
    return;
  }
  data.Append(buf, len);
  // Exactly 102400 bytes still stay in memory. With 100000 held, a write of 4096 makes 104096,
  // which all move to the file; later writes bypass the buffer.
  if (data.Length() > kMemoryLimit) {
    temp = FileSys::CreateGlobalTemp(FST_BINARY);
    temp->Open(FOM_WRITE, e);
    if (!e->Test()) temp->Write(data.Text(), data.Length(), e);
    data.Clear();
  }
}

void AppleForkCombine::WriteClose(Error *) {
  // Only an entry that WriteOpen added can be closed.
  if (header.Length() < 26 + 12 * (entries + 1)) return;
  Put32((unsigned char *)header.Text() + 26 + 12 * entries + 8, entryLength);
  entries++;
}

int AppleForkCombine::Read(char *buf, int len, Error *e) {
  if (e->Test()) return 0;
  if (readState == 0) {
    unsigned char *h = (unsigned char *)header.Text();
    // Data follows the whole table in entry order. Two entries of 10 and 5 bytes start at 26 + 24
    // = 50 and at 60.
    uint32_t off = 26 + 12 * (uint32_t)entries;
    for (int i = 0; i < entries; i++) {
      unsigned char *ent = h + 26 + 12 * i;
      Put32(ent + 4, off);
      off += Get32(ent + 8);
    }
    h[24] = (unsigned char)(entries >> 8);
    h[25] = (unsigned char)entries;
    if (isAppleSingle) memcpy(h, kMagicSingle, 4);
    if (temp) {
      temp->Close(e);
      if (!e->Test()) temp->Open(FOM_READ, e);
      if (e->Test()) return 0;
    }
    readState = 1;
    readOffset = 0;
  }
  int done = 0;
  // One call may cross from header to data, so without an error fewer than len bytes come back
  // only at the end. An empty data buffer copies nothing and moves straight to state 3.
  while (done < len && readState < 3) {
    if (readState == 1 || (readState == 2 && !temp)) {
      const StrBuf &src = readState == 1 ? header : data;
      int n = src.Length() - readOffset;
      if (n > len - done) n = len - done;
      memcpy(buf + done, src.Text() + readOffset, (size_t)n);
      done += n;
      readOffset += n;
      if (readOffset == src.Length()) {
        readState++;
        readOffset = 0;
      }
    } else {
      int n = temp->Read(buf + done, len - done, e);
      if (n < 0 || e->Test()) return 0;
      if (n == 0) readState = 3;
      done += n;
    }
  }
  return done;
}

// AppleForkSplit

AppleForkSplit::AppleForkSplit()
    : handlerCount(0),
      needed(26),
      skip(0),
      pos(0),
      count(0),
      current(0),
      handler(nullptr),
      state(0) {}

AppleForkSplit::~AppleForkSplit() {}

void AppleForkSplit::AddHandler(AppleFork *h) {
  if (handlerCount < kMaxHandlers) handlers[handlerCount++] = h;
}

void AppleForkSplit::StartEntry(Error *e) {
  const unsigned char *ent = (const unsigned char *)table.Text() + 12 * current;
  unsigned int id = Get32(ent);
  uint64_t offset = Get32(ent + 4);
  uint64_t length = Get32(ent + 8);
  // Entry data may lie anywhere after what came before it, but streams are
  // read forward only: an entry that starts behind the data already passed
  // cannot be honoured.
  skip = 0;
  // An empty entry has no bytes to find, so its offset is ignored. Otherwise, with 50 bytes passed
  // and an offset of 60, the 10 between are skipped.
  if (length) {
    if (offset < pos) {
      e->Set(ErrApple::Corrupted);
      return;
    }
    skip = offset - pos;
  }
  handler = nullptr;
  for (int i = 0; i < handlerCount && !handler; i++)
    if (handlers[i]->WillHandle(id)) handler = handlers[i];
  if (!handler) {
    e->Set(ErrApple::MissingHandler);
    return;
  }
  handler->WriteOpen(id, e);
  needed = length;
  state = 3;
}

void AppleForkSplit::Write(const char *buf, int len, Error *e) {
  // Steps that need no input come before the test of len. A call without bytes, as Done makes, can
  // therefore still open and close empty entries.
  while (!e->Test()) {
    if (state == 2) {
      if (current == count) {
        if (len > 0) e->Set(ErrApple::Corrupted);
        return;
      }
      StartEntry(e);
      continue;
    }
    if (state == 3 && !skip && !needed) {
      handler->WriteClose(e);
      handler = nullptr;
      current++;
      state = 2;
      continue;
    }
    if (len <= 0) return;
    if (state == 0) {
      int n = (int)(needed < (uint64_t)len ? needed : (uint64_t)len);
      // needed counts down from 26, so 26 - needed is the fill position: after a first chunk of 10
      // bytes, 16 are needed and the next goes to head + 10.
      memcpy(head + 26 - needed, buf, (size_t)n);
      buf += n;
      len -= n;
      pos += (uint64_t)n;
      needed -= (uint64_t)n;
      if (needed) continue;
      count = (head[24] << 8) | head[25];
      if (memcmp(head + 4, kVersion, 4) ||
          (memcmp(head, kMagicSingle, 4) && memcmp(head, kMagicDouble, 4)) || count > kMaxEntries) {
        e->Set(ErrApple::BadHeader);
        return;
      }
      table.Clear();
      needed = 12 * (uint64_t)count;
      state = needed ? 1 : 2;
    } else if (state == 1) {
      int n = (int)(needed < (uint64_t)len ? needed : (uint64_t)len);
      table.Append(buf, n);
      buf += n;
      len -= n;
      pos += (uint64_t)n;
      needed -= (uint64_t)n;
      if (!needed) state = 2;
    } else if (skip) {
      // Gap bytes reach no handler but still count in pos, which the next entry's offset is
      // compared with.
      int n = (int)(skip < (uint64_t)len ? skip : (uint64_t)len);
      buf += n;
      len -= n;
      pos += (uint64_t)n;
      skip -= (uint64_t)n;
    } else {
      int n = (int)(needed < (uint64_t)len ? needed : (uint64_t)len);
      handler->Write(buf, n, e);
      buf += n;
      len -= n;
      pos += (uint64_t)n;
      needed -= (uint64_t)n;
    }
  }
}

void AppleForkSplit::Done(Error *e) {
  if (e->Test()) return;
  // Settle entries that need no more bytes.
  Write(nullptr, 0, e);
  if (e->Test()) return;
  // Still inside an entry, so its bytes ran out. The handler is closed before the error is set, so
  // that a data file does not stay open.
  if (state == 3) {
    handler->WriteClose(e);
    handler = nullptr;
    e->Set(ErrApple::Premature);
  } else if (state != 2 || current < count) {
    e->Set(ErrApple::Premature);
  }
}

// FileIOApple

FileIOApple::FileIOApple()
    : split(nullptr),
      combine(nullptr),
      dataFork(nullptr),
      header(new FileIOBinary),
      data(new FileIOBinary) {}

FileIOApple::~FileIOApple() {
  Cleanup();
  Reset();
  delete header;
  delete data;
}

// These three serve one open and are rebuilt by the next, whereas header and data last as long as
// the object.
void FileIOApple::Reset() {
  delete split;
  delete combine;
  delete dataFork;
  split = nullptr;
  combine = nullptr;
  dataFork = nullptr;
}

void FileIOApple::Set(const StrPtr &name) {
  FileSys::Set(name);
  data->Set(name);
  PathUNIX dir;
  dir.Set(name);
  // ToParent leaves the directory in dir and puts the last name in file: "a/b" gets the header
  // file "a/%b", a bare "b" gets "%b".
  StrBuf file, local("%");
  dir.ToParent(&file);
  local.Append(file);
  if (dir.Length()) {
    PathUNIX h;
    h.SetRootedLocal(&dir, local.Text());
    header->Set(h);
  } else {
    header->Set(local);
  }
}

void FileIOApple::Open(FileOpenMode m, Error *e) {
  Reset();
  mode = m;
  split = new AppleForkSplit;
  combine = new AppleForkCombine;
  // Writing opens no file yet: the data file is opened when entry 1 arrives, the header file in
  // Close.
  if (m == FOM_WRITE) {
    data->SetPrivate(isPrivate);
    dataFork = new DataFork(data);
    // The combine takes every id, so dataFork must come first or entry 1 would end up in the
    // header file.
    split->AddHandler(dataFork);
    split->AddHandler(combine);
    isOpen = 1;
    return;
  }

  split->AddHandler(combine);
  header->Open(FOM_READ, e);
  if (e->Test()) {
    e->Set(ErrApple::ReadHeader);
    return;
  }
  char buf[4096];
  for (;;) {
    int n = header->Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    split->Write(buf, n, e);
    if (e->Test()) break;
  }
  split->Done(e);
  // Takes the close's error when e already holds one, so that the first failure is the one
  // reported.
  Error e2;
  header->Close(e->Test() ? &e2 : e);
  if (e->Test()) return;

  // A data fork found in the header file is used as it is, and the data file is not read.
  // Otherwise the data file becomes entry 1, after the others, which makes the stream AppleSingle.
  if (!combine->IsAppleSingle()) {
    data->Open(FOM_READ, e);
    if (e->Test()) {
      e->Set(ErrApple::ReadData);
      return;
    }
    combine->WriteOpen(1, e);
    for (;;) {
      int n = data->Read(buf, sizeof buf, e);
      if (n <= 0 || e->Test()) break;
      combine->Write(buf, n, e);
    }
    combine->WriteClose(e);
    data->Close(e->Test() ? &e2 : e);
    if (e->Test()) return;
  }
  isOpen = 1;
}

void FileIOApple::Write(const char *buf, int len, Error *e) {
  if (split && mode == FOM_WRITE) split->Write(buf, len, e);
}

int FileIOApple::Read(char *buf, int len, Error *e) {
  if (!combine || mode != FOM_READ) return 0;
  int n = combine->Read(buf, len, e);
  // The combine returns 0 both at the end and on error; -1 tells the two apart.
  return e->Test() ? -1 : n;
}

void FileIOApple::Close(Error *e) {
  if (!isOpen) return;
  isOpen = 0;
  if (mode == FOM_WRITE) {
    // Must come first: it settles trailing empty entries and checks that the stream is complete,
    // so a broken stream never reaches the header file.
    split->Done(e);
    if (!e->Test()) {
      header->Perms(perms);
      header->ModTime(modTime);
      header->SetPrivate(isPrivate);
      header->Open(FOM_WRITE, e);
      if (e->Test()) {
        e->Set(ErrApple::WriteHeader);
      } else {
        char buf[4096];
        for (;;) {
          int n = combine->Read(buf, sizeof buf, e);
          if (n <= 0 || e->Test()) break;
          header->Write(buf, n, e);
        }
        Error e2;
        header->Close(e->Test() ? &e2 : e);
      }
    }
    // The data file was closed at the end of its entry; apply what a close
    // applies.
    if (!e->Test() && (data->Stat() & FSF_EXISTS)) {
      if (modTime) data->ChmodTime(modTime, e);
      data->Chmod(perms, e);
    }
  }
  Reset();
}

int FileIOApple::Stat() {
  // The flags of both files are merged, so the pair exists as soon as one of them does.
  return header->Stat() | data->Stat();
}

int FileIOApple::StatModTime() {
  int a = header->StatModTime(), b = data->StatModTime();
  return a > b ? a : b;
}

void FileIOApple::Truncate(Error *e) {
  header->Truncate(e);
  data->Truncate(e);
}

void FileIOApple::Unlink(Error *e) {
  header->Unlink(e);
  data->Unlink(e);
}

void FileIOApple::Rename(FileSys *target, Error *e) {
  FileIOApple *t = dynamic_cast<FileIOApple *>(target);
  if (!t) {
    data->Rename(target, e);
    return;
  }
  // The header file goes first; if that fails, the data file keeps its name.
  header->Rename(t->header, e);
  if (e->Test()) return;
  data->Rename(t->data, e);
}

void FileIOApple::Chmod(FilePerm p, Error *e) {
  header->SetPrivate(isPrivate);
  data->SetPrivate(isPrivate);
  header->Chmod(p, e);
  data->Chmod(p, e);
}

void FileIOApple::ChmodTime(int t, Error *e) {
  header->ChmodTime(t, e);
  data->ChmodTime(t, e);
}
