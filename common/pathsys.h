// Local path syntaxes: converting between canonical "/"-separated names
// below a root and the local names of UNIX, NT, Macintosh and VMS.
#pragma once

#include "error.h"
#include "strbuf.h"

struct ErrPathSys {
  static const ErrorId OsUnknown;  // "Don't know how to translate paths for OS '%1'!"
};

// One local path. The concrete syntax is chosen by Create; the caller owns
// the object made.
class PathSys : public StrBuf {
 public:
  virtual ~PathSys();

  // Sets the path to the local name of canonical relative name `canon`
  // (components separated by "/") below local directory `root`.
  virtual void SetRootedCanon(StrPtr *root, const char *canon) = 0;
  // Sets the path to local name `local`, absolute when the syntax says so,
  // else relative to `root`, with "." and ".." (VMS "-") resolved.
  virtual void SetRootedLocal(StrPtr *root, const char *local) = 0;
  // When the path lies below `root`, appends the canonical rest (with a
  // leading "/" unless empty) to `canon` and answers 1; else answers 0.
  virtual int AppendUnrootedCanon(StrPtr *root, StrBuf *canon) = 0;
  // Removes the last component, storing it in `file` when given; answers
  // whether there was a parent to go to.
  virtual int ToParent(StrBuf *file) = 0;

  PathSys &operator=(const StrPtr &s) {
    Set(s);
    return *this;
  }
  PathSys &operator=(const char *s) {
    Set(s);
    return *this;
  }

  // The syntax of the running system (UNIX).
  static PathSys *Create();
  static const char *GetOS() { return "UNIX"; }
  // 0 UNIX, 1 VMS, 2 NT, 3 Mac; any other number ends the process.
  static PathSys *Create(int os);
  // By name, case-sensitively: "UNIX", "vms", "NT", "Mac". An unknown name
  // sets the fatal OsUnknown on `e` and answers null.
  static PathSys *Create(const StrPtr &name, Error *e);
};

class PathUNIX : public PathSys {
 public:
  void SetRootedCanon(StrPtr *root, const char *canon) override;
  void SetRootedLocal(StrPtr *root, const char *local) override;
  int AppendUnrootedCanon(StrPtr *root, StrBuf *canon) override;
  int ToParent(StrBuf *file) override;
};

class PathNT : public PathSys {
 public:
  void SetRootedCanon(StrPtr *root, const char *canon) override;
  void SetRootedLocal(StrPtr *root, const char *local) override;
  int AppendUnrootedCanon(StrPtr *root, StrBuf *canon) override;
  int ToParent(StrBuf *file) override;
};

class PathMAC : public PathSys {
 public:
  void SetRootedCanon(StrPtr *root, const char *canon) override;
  void SetRootedLocal(StrPtr *root, const char *local) override;
  int AppendUnrootedCanon(StrPtr *root, StrBuf *canon) override;
  int ToParent(StrBuf *file) override;
};

class PathVMS : public PathSys {
 public:
  void SetRootedCanon(StrPtr *root, const char *canon) override;
  void SetRootedLocal(StrPtr *root, const char *local) override;
  int AppendUnrootedCanon(StrPtr *root, StrBuf *canon) override;
  int ToParent(StrBuf *file) override;

 private:
  // Recomputes the bracket positions and the at-top flag from the text.
  void Scan();
  void AddDirectory(const char *name, int len);
  void ToTop();
  void AppendFileName(const char *name, int len);

  int lbracket = -1;
  int rbracket = -1;
  int atTop = 1;
};
