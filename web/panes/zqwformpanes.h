// The form pages: the branch, client, label and user forms shown
// read-only, and the changelist, client and user forms as HTML forms that
// post back to the command page. Each only chooses the fields it leaves
// out or writes itself; the form panes write the rest.
#pragma once

#include "zqwspecpane.h"

class zqwBranchPane : public zqwSpecPane {
 public:
  zqwBranchPane(zqwView &v, zqwRequest &r) : zqwSpecPane(v, r) {}
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, StrDict *) override { return 0; }
};

class zqwLabelPane : public zqwSpecPane {
 public:
  zqwLabelPane(zqwView &v, zqwRequest &r) : zqwSpecPane(v, r) {}
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, StrDict *) override { return 0; }
};

// Options in words, and a last row that offers to switch to the client.
class zqwClientPane : public zqwSpecPane {
 public:
  zqwClientPane(zqwView &v, zqwRequest &r) : zqwSpecPane(v, r) {}
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *name, StrDict *data) override;
  void End() override;
};

// No password; the address as a mail link.
class zqwUserPane : public zqwSpecPane {
 public:
  zqwUserPane(zqwView &v, zqwRequest &r) : zqwSpecPane(v, r) {}
  int IgnoreField(const char *name) override;
  int CustomField(const char *name, StrDict *data) override;
};

class zqwChangeEditPane : public zqwSpecEditPane {
 public:
  zqwChangeEditPane(zqwView &v, zqwRequest &r) : zqwSpecEditPane(v, r) {}
  int IgnoreField(const char *name) override;
  int CustomField(const char *name, int width, StrDict *data) override;
  void GetAction(StrBuf &title, StrBuf &url) override;
};

class zqwClientEditPane : public zqwSpecEditPane {
 public:
  zqwClientEditPane(zqwView &v, zqwRequest &r) : zqwSpecEditPane(v, r) {}
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *name, int width, StrDict *data) override;
  void GetAction(StrBuf &title, StrBuf &url) override;
};

class zqwUserEditPane : public zqwSpecEditPane {
 public:
  zqwUserEditPane(zqwView &v, zqwRequest &r) : zqwSpecEditPane(v, r) {}
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *name, int width, StrDict *data) override;
  void GetAction(StrBuf &title, StrBuf &url) override;
};
