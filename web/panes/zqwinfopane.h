// The fixed blocks of a page: the banner (zqwInfoPane), the strip of recent
// changes under the current path (zqwUpdatePane, fed by ChangesHelper),
// the settings form (zqwConfigPane) and the reader of the workspace root
// from the client form (zqwWorkspacePane).
#pragma once

#include "zqwpane.h"
#include "zqwspecpane.h"

class zqwInfoPane : public zqwPane {
 public:
  zqwInfoPane(zqwView &v, zqwRequest &r) : zqwPane(v, r) {}
  ~zqwInfoPane() override;
  void Render(StrDict *) override;
};

// Runs "changes -m N [path]" once, on first use, and keeps its records.
class ChangesHelper : public ClientUser {
 public:
  ChangesHelper(ClientApi *api, const StrPtr &path, int max);
  ~ChangesHelper() override;
  ChangesHelper(const ChangesHelper &) = delete;
  ChangesHelper &operator=(const ChangesHelper &) = delete;

  void HandleError(Error *) override {}
  void Finished() override {}
  void OutputStat(StrDict *record) override;

  void Load();
  int Count();
  // Record i, or null.
  StrDict *GetChange(unsigned i);
  // Record i's change number; -1 when there is none.
  int ChangeNumber(unsigned i);
  int FirstChange() { return ChangeNumber(0); }
  int LastChange();
  int HasChange(int n);

 private:
  ClientApi *api;
  int max;
  StrBuf path;
  StrBufDict **records;
  int count;
};

class zqwUpdatePane : public zqwPane {
 public:
  // path: the page's path ("..." appended on directory pages).
  zqwUpdatePane(zqwView &v, zqwRequest &r, const StrPtr *path);
  ~zqwUpdatePane() override;
  void RenderUpdates();

 private:
  ChangesHelper *changes;
};

class zqwConfigPane : public zqwSpecEditPane {
 public:
  zqwConfigPane(zqwView &v, zqwRequest &r) : zqwSpecEditPane(v, r) {}
  ~zqwConfigPane() override;
  void Render(StrDict *) override;
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, int, StrDict *) override { return 0; }
  void GetAction(StrBuf &title, StrBuf &url) override;
};

// Reads the Root field of a client form; shows nothing, not even errors.
class zqwWorkspacePane : public zqwPane {
 public:
  zqwWorkspacePane(zqwView &v, zqwRequest &r) : zqwPane(v, r), found(false) {}
  ~zqwWorkspacePane() override;
  void Render(StrDict *values) override;
  void RenderError(const char *, bool) override {}
  // The root with a trailing separator, or null when none was found.
  const char *GetRoot() const { return found ? root.Text() : nullptr; }

 private:
  StrBuf root;
  bool found;
};
