// Name-to-value dictionaries and simple containers.
#pragma once

#include <cstdio>

#include "error.h"
#include "strbuf.h"

// The abstract dictionary behind RPC variables, form data, settings and
// tagged records.
class StrDict {
 public:
  virtual ~StrDict();

  void SetVar(const char *name, const char *value);
  void SetVar(const char *name, const StrPtr *value);
  void SetVar(const char *name, const StrPtr &value);
  void SetVar(const StrPtr &name, const StrPtr &value) { VSetVar(name, value); }
  void SetVar(const StrPtr *name, const StrPtr *value) {
    if (value) VSetVar(*name, *value);
  }
  void SetVar(const char *name);
  void SetVar(const char *name, int value);
  void SetVar(const char *name, int i, const StrPtr &value);
  void SetVar(const char *name, int i, const char *value);
  void SetVar(const char *name, int i, int j, const char *value);
  void SetVar(const char *name, int i, int j, const StrPtr &value);

  StrPtr *GetVar(const char *name);
  StrPtr *GetVar(const StrPtr &name) { return VGetVar(name); }
  StrPtr *GetVar(const StrPtr &name, int i);
  StrPtr *GetVar(const StrPtr &name, int i, int j);
  StrPtr *GetVar(const char *name, int i);
  StrPtr *GetVar(const char *name, int i, int j);
  // Sets "Required parameter '%1' not set!" when absent.
  StrPtr *GetVar(const char *name, Error *e);
  StrPtr *GetVar(const StrPtr &name, Error *e);
  // The ith entry, 0 past the last. name and value are set to refer to the
  // dictionary's own text, which is why they must be StrRefs: a StrBuf
  // cannot take text it does not own.
  int GetVar(int i, StrRef &name, StrRef &value) { return VGetVarX(i, name, value); }

  void RemoveVar(const char *name);
  void RemoveVar(const StrPtr &name) { VRemoveVar(name); }
  void ReplaceVar(const char *name, const char *value);
  void ReplaceVar(const StrPtr &name, const StrPtr &value);

  void SetArgv(int argc, const char *const *argv);
  void SetVarV(const char *text);

  void Save(FILE *out);
  void Load(FILE *in);

 protected:
  virtual StrPtr *VGetVar(const StrPtr &name);
  virtual void VSetVar(const StrPtr &name, const StrPtr &value);
  virtual void VRemoveVar(const StrPtr &name);
  virtual int VGetVarX(int i, StrRef &name, StrRef &value);

 private:
  void Compose(const StrPtr &name, int i);
  void Compose(const StrPtr &name, int i, int j);

  StrBuf scratch;  // indexed names are composed here
};

// Refers to the caller's text; owns nothing. The text of every name and
// value must outlive its entry, so the StrDict forms that compose text
// (indexed names, int values) must not be used on one.
class StrPtrDict : public StrDict {
 public:
  StrPtrDict();
  ~StrPtrDict() override;
  StrPtrDict(const StrPtrDict &) = delete;
  StrPtrDict &operator=(const StrPtrDict &) = delete;

  void Clear() { count = 0; }
  int GetCount() const { return count; }

 protected:
  StrPtr *VGetVar(const StrPtr &name) override;
  void VSetVar(const StrPtr &name, const StrPtr &value) override;
  void VRemoveVar(const StrPtr &name) override;
  int VGetVarX(int i, StrRef &name, StrRef &value) override;

 private:
  struct Entry {
    StrRef name;
    StrRef value;
  };
  Entry *entries;
  int capacity;
  int count;
};

// Owns copies of its names and values.
class StrBufDict : public StrDict {
 public:
  StrBufDict();
  StrBufDict(StrDict &other);
  StrBufDict(const StrBufDict &other);
  ~StrBufDict() override;
  StrBufDict &operator=(StrDict &other);
  StrBufDict &operator=(const StrBufDict &other);

  void Clear() { count = 0; }
  int GetCount() const { return count; }

 protected:
  StrPtr *VGetVar(const StrPtr &name) override;
  void VSetVar(const StrPtr &name, const StrPtr &value) override;
  void VRemoveVar(const StrPtr &name) override;
  int VGetVarX(int i, StrRef &name, StrRef &value) override;

 private:
  void CopyFrom(StrDict &other);
  void Free();

  struct Entry {
    StrBuf name;
    StrBuf value;
  };
  Entry **entries;  // entries keep their buffers across Clear
  int capacity;
  int count;
  int allocated;  // entries constructed so far
};

// Positional text arguments.
class StrPtrTable {
 public:
  StrPtrTable();
  ~StrPtrTable();
  StrPtrTable(const StrPtrTable &) = delete;
  StrPtrTable &operator=(const StrPtrTable &) = delete;

  void SetVar(const StrPtr &value);
  StrRef *Get(int i) { return i >= 0 && i < count ? &table[i] : nullptr; }
  StrRef *Table() { return table; }
  int Count() const { return count; }
  void Clear() { count = 0; }

 private:
  StrRef *table;
  int capacity;
  int count;
};

// A growing array of pointers; owns the array, not what it points to.
class VarArray {
 public:
  VarArray();
  ~VarArray();
  VarArray(const VarArray &) = delete;
  VarArray &operator=(const VarArray &) = delete;

  void **New();
  void *Put(void *p) {
    *New() = p;
    return p;
  }
  void *Get(int i) const { return i >= 0 && i < count ? elems[i] : nullptr; }
  void Set(int i, void *p) { elems[i] = p; }
  int Count() const { return count; }
  int Capacity() const { return capacity; }
  void Clear() { count = 0; }
  void SetCount(int n) { count = n; }
  void Remove(int i);
  void **Elems() { return elems; }

 private:
  int capacity;
  int count;
  void **elems;
};

// A sortable array of owned strings.
class StrArray {
 public:
  StrArray() {}
  ~StrArray();
  StrArray(const StrArray &) = delete;
  StrArray &operator=(const StrArray &) = delete;

  StrBuf *Put();
  StrBuf *Get(int i) const { return (StrBuf *)array.Get(i); }
  int Count() const { return array.Count(); }
  void Sort(int caseFolding);

 private:
  VarArray array;
};

// A resizable array of integers.
class IntArray {
 public:
  IntArray(int n = 0);
  ~IntArray();
  IntArray(const IntArray &) = delete;
  IntArray &operator=(const IntArray &) = delete;

  void ReAlloc(int n);
  int &operator[](int i) { return elems[i]; }
  int Count() const { return count; }

 private:
  int count;
  int *elems;
};

struct ErrDict {
  static const ErrorId NeedParam;
};
