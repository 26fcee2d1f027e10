// Merges of a workspace file during resolve: the server sends the material
// (a three-way merge chunk by chunk, or the other file of a two-way choice),
// the merge collects it in temporary files beside the workspace file,
// decides automatically or asks the user, and installs the chosen file.
#pragma once

#include "error.h"
#include "filesys.h"
#include "handler.h"
#include "strbuf.h"

class ClientUser;

// Two-way (non-text), three-way, and three-way without a common base.
enum MergeType { CMT_TWOWAY = 0, CMT_THREEWAY = 1, CMT_NOBASE = 2 };

enum MergeStatus {
  CMS_QUIT = 0,
  CMS_SKIP = 1,
  CMS_MERGED = 2,
  CMS_EDIT = 3,
  CMS_THEIRS = 4,
  CMS_YOURS = 5
};

enum MergeForce { CMF_AUTO = 0, CMF_SAFE = 1, CMF_FORCE = 2 };

// A merge object; installed under a handle, which owns it.
class ClientMerge : public LastChance {
 public:
  ClientMerge() : ui(nullptr) {}
  ~ClientMerge() override;

  virtual void SetNames(StrPtr *base, StrPtr *theirs, StrPtr *yours);
  virtual void SetShowAll();
  // Names the workspace file and opens the temporaries for writing.
  virtual void Open(StrPtr *name, Error *e) = 0;
  virtual void Write(StrPtr *data, StrPtr *bits, Error *e) = 0;
  virtual void Close(Error *e) = 0;
  // Installs the file the status chooses over the workspace file.
  virtual void Select(MergeStatus stat, Error *e) = 0;
  virtual void Chmod(const char *perms, Error *e) = 0;
  virtual MergeStatus AutoResolve(MergeForce force) = 0;
  // Asks the user through ui until an answer decides.
  virtual MergeStatus Resolve(ClientUser *ui, Error *e) = 0;

  // Asks question until the answer begins with y or n (either case): 1 for
  // yes, 0 for no or a failed prompt.
  int Verify(ClientUser *ui, const char *question, Error *e);

  // Where the merge's own lines go (the chunk counts, "Must resolve
  // manually."); the console when unset.
  void SetUi(ClientUser *u) { ui = u; }

 protected:
  ClientUser *Ui();
  void Print(const char *text);
  // Prints a failed step's error and clears it.
  void PrintError(ClientUser *u, Error *e);

  ClientUser *ui;
};

class ClientMerger {
 public:
  virtual ~ClientMerger();
  // ClientMerge2 for CMT_TWOWAY, ClientMerge32 for CMT_NOBASE, else
  // ClientMerge3; the caller owns it.
  virtual ClientMerge *Create(FileSysType type, MergeType mtype);

  // The merger every Client starts with.
  static ClientMerger *Default();
};

// A two-way choice between their file and yours.
class ClientMerge2 : public ClientMerge {
 public:
  explicit ClientMerge2(FileSysType type);
  ~ClientMerge2() override;

  void Open(StrPtr *name, Error *e) override;
  void Write(StrPtr *data, StrPtr *bits, Error *e) override;
  void Close(Error *e) override;
  void Select(MergeStatus stat, Error *e) override;
  void Chmod(const char *perms, Error *e) override;
  MergeStatus AutoResolve(MergeForce force) override;
  MergeStatus Resolve(ClientUser *ui, Error *e) override;

  FileSys *GetYours() { return yours; }
  FileSys *GetTheirs() { return theirs; }

 private:
  FileSys *yours;
  FileSys *theirs;
};

// A three-way merge: base, theirs and the merged result with markers
// around conflicts; the workspace file stands for yours.
class ClientMerge3 : public ClientMerge {
 public:
  explicit ClientMerge3(FileSysType type);
  ~ClientMerge3() override;

  void SetNames(StrPtr *base, StrPtr *theirs, StrPtr *yours) override;
  void SetShowAll() override { showAll = 1; }
  void Open(StrPtr *name, Error *e) override;
  void Write(StrPtr *data, StrPtr *bits, Error *e) override;
  void Close(Error *e) override;
  void Select(MergeStatus stat, Error *e) override;
  void Chmod(const char *perms, Error *e) override;
  MergeStatus AutoResolve(MergeForce force) override;
  MergeStatus Resolve(ClientUser *ui, Error *e) override;

  // Whether any line of f is exactly one of the five marker texts.
  int CheckForMarkers(FileSys *f, Error *e);

  int GetYoursChunks() const { return yoursChunks; }
  int GetTheirsChunks() const { return theirsChunks; }
  int GetConflictChunks() const { return conflictChunks; }
  int GetBothChunks() const { return bothChunks; }
  int GetMarkers() const { return markers; }
  FileSys *GetYours() { return yours; }
  FileSys *GetBase() { return base; }
  FileSys *GetTheirs() { return theirs; }
  FileSys *GetResult() { return result; }

 protected:
  StrBuf markertab[5];
  FileSys *yours;
  FileSys *base;
  FileSys *theirs;
  FileSys *result;
  int yoursChunks;
  int theirsChunks;
  int conflictChunks;
  int bothChunks;
  int lastBits;
  int markers;
  int showAll;
  int needNewline;
  int namesSet;
};

// A three-way merge without a common base.
class ClientMerge32 : public ClientMerge3 {
 public:
  explicit ClientMerge32(FileSysType type) : ClientMerge3(type) {}
  MergeStatus AutoResolve(MergeForce force) override;
};
