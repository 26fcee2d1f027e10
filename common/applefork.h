// AppleSingle and AppleDouble streams (RFC 1740) and the Apple file types,
// which keep a Macintosh file as a data file and a "%" header file.
#pragma once

#include <cstdint>

#include "error.h"
#include "filesys.h"
#include "strbuf.h"

struct ErrApple {
  static const ErrorId BadHeader;       // "Bad AppleSingle/Double header."
  static const ErrorId Corrupted;       // "AppleSingle/Double corrupted."
  static const ErrorId MissingHandler;  // "Missing AppleSingle/Double handler."
  static const ErrorId Premature;       // "Premature end of AppleSingle/Double data."
  static const ErrorId ReadHeader;      // "Unable to read AppleDouble Header."
  static const ErrorId ReadData;        // "Unable to read AppleDouble Data."
  static const ErrorId WriteHeader;     // "Unable to write AppleDouble Header."
};

// The handler of one kind of entry.
class AppleFork {
 public:
  virtual ~AppleFork();
  virtual int WillHandle(unsigned int id) = 0;
  virtual void WriteOpen(unsigned int id, Error *e) = 0;
  virtual void Write(const char *buf, int len, Error *e) = 0;
  virtual void WriteClose(Error *e) = 0;
};

// The data fork (id 1) into a file; the file is not owned.
class DataFork : public AppleFork {
 public:
  explicit DataFork(FileSys *f) : file(f) {}
  int WillHandle(unsigned int id) override { return id == 1; }
  void WriteOpen(unsigned int id, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  void WriteClose(Error *e) override;

 private:
  FileSys *file;
};

// Builds a stream of its own from every entry it is given: AppleSingle
// when one is a data fork, else AppleDouble. Past 102400 bytes the data is
// kept in a temporary file, removed with the object.
class AppleForkCombine : public AppleFork {
 public:
  AppleForkCombine();
  ~AppleForkCombine() override;
  int WillHandle(unsigned int) override { return 1; }
  void WriteOpen(unsigned int id, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  void WriteClose(Error *e) override;

  int IsAppleSingle() const { return isAppleSingle; }
  // The stream: header, entry table, then the data; 0 at the end.
  int Read(char *buf, int len, Error *e);
  // The temporary file holding the data, if any (for tests).
  FileSys *TempFile() const { return temp; }

  enum { kMemoryLimit = 102400 };

 private:
  StrBuf header;
  StrBuf data;
  FileSys *temp;
  int entries;
  uint32_t entryLength;
  int isAppleSingle;
  int readState;  // 0 not started, 1 header, 2 data, 3 done
  int readOffset;
};

// Parses an incoming stream and hands each entry to the first handler (in
// the order added) that will take it. Handlers are not owned.
class AppleForkSplit {
 public:
  AppleForkSplit();
  ~AppleForkSplit();
  void AddHandler(AppleFork *h);
  void Write(const char *buf, int len, Error *e);
  // The end of the stream: an error unless every entry was complete.
  void Done(Error *e);

  enum { kMaxEntries = 1000, kMaxHandlers = 8 };

 private:
  void StartEntry(Error *e);

  AppleFork *handlers[kMaxHandlers];
  int handlerCount;
  unsigned char head[26];
  StrBuf table;
  uint64_t needed;  // bytes still to collect (header, table) or to pass on
  uint64_t skip;    // gap before the current entry's data
  uint64_t pos;     // bytes of the stream seen so far
  int count;
  int current;
  AppleFork *handler;
  int state;  // 0 header, 1 entry table, 2 between entries, 3 inside one
};

// Types 0x201 and 0x202: the data file under the file's own name, every
// other entry as an AppleDouble stream in "%" and the name.
class FileIOApple : public FileIO {
 public:
  FileIOApple();
  ~FileIOApple() override;

  void Set(const StrPtr &name) override;
  using FileSys::Set;
  void Open(FileOpenMode mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  using FileSys::Write;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;
  int Stat() override;
  int StatModTime() override;
  void Truncate(Error *e) override;
  void Unlink(Error *e = nullptr) override;
  void Rename(FileSys *target, Error *e) override;
  void Chmod(FilePerm perms, Error *e) override;
  using FileSys::Chmod;
  void ChmodTime(int t, Error *e) override;

  StrPtr *HeaderName() { return header->Name(); }

 private:
  void Reset();

  AppleForkSplit *split;
  AppleForkCombine *combine;
  DataFork *dataFork;
  FileIOBinary *header;
  FileIOBinary *data;
};
