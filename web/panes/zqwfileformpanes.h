// The forms of the file operations: open for edit, delete and add, reopen
// with a file type, lock, unlock, revert and sync. Each pane is fed by the
// Run-menu page: first the user's pending changelists ("changes -s
// pending"), then the candidate files (fstat or opened), and writes one
// HTML form that posts to the operation's processor page with the posted
// field vocabulary of zqwRunView.
//
// Every value written back into a form (file names, paths, changelists) is
// HTML-escaped inside a quoted attribute.
#pragma once

#include "zqwspecpane.h"

// The shared steps of the family: the form head, the changelist choice,
// the file-set choice and the candidate lines.
class zqwFileFormPane : public zqwSpecEditPane {
 public:
  zqwFileFormPane(zqwView &v, zqwRequest &r, const char *name, AllCommands action,
                  const char *title);
  int IgnoreField(const char *) override { return 0; }
  int CustomField(const char *, int, StrDict *) override { return 0; }
  void GetAction(StrBuf &title, StrBuf &url) override;

 protected:
  // One line of markup and its line feed.
  void Line(zqwHtml markup);
  // "<!-- BEGIN name PANE -->", the FORM line, "<DL>".
  void FormHead();
  // "</DL>", "</FORM>", "<!-- END name PANE -->".
  void FormClose();
  // Whether a changes record is the user's own on this client.
  bool OwnChange(StrDict *record);
  // "      <OPTION>" and the record's change.
  void ChangeOption(StrDict *record);
  // The hidden Path line (with "<DD>" when dd is set).
  void HiddenPath(bool dd);
  // The preselected (or not) "Files in" radio button and its depth list.
  void FilesIn(bool checked, const char *label = "Files in ");
  void DepthList(const char *indent = "    ");
  // "Selected Files" and its inner list, once.
  void StartList();
  void CheckboxLine(const StrPtr &name);
  void SingleFileLines(const StrPtr &name);
  void HiddenFileLine(const StrPtr &name);
  // A command's error: shown as it is, or on a single file's form as a
  // message followed by the file's hidden line.
  void FileError(Error *err, bool singleFile);

  const char *name;
  AllCommands action;
  const char *title;
  int listStarted;
};

class zqwEditPane : public zqwFileFormPane {
 public:
  zqwEditPane(zqwView &v, zqwRequest &r, bool singleFile);
  void HandleError(Error *err) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;

 protected:
  zqwEditPane(zqwView &v, zqwRequest &r, bool singleFile, const char *name, AllCommands action,
              const char *title);
  // Written after the command button.
  virtual void HeadOptions();
  virtual void ChangelistHeading() {}
  virtual const char *ChangelistLabel() {
    return "  <DD><INPUT TYPE=checkbox NAME=OptionChg VALUE=\"changelist\">Put opened files in "
           "changelist";
  }
  virtual void FilesSection();
  virtual bool KeepRecord(StrDict *record);
  virtual const char *Button() { return "<INPUT TYPE=submit VALUE=\"Open for edit\">"; }

  int phase;
  int singleFile;
  int headerDone;
  int changeListOpen;
};

class zqwDeletePane : public zqwEditPane {
 public:
  zqwDeletePane(zqwView &v, zqwRequest &r, bool singleFile)
      : zqwEditPane(v, r, singleFile, "DELETE", (AllCommands)88, "Delete") {}

 protected:
  void HeadOptions() override {}
  void ChangelistHeading() override { Line("  <DT><b>Options:</b>"_html); }
  const char *Button() override { return "<INPUT TYPE=submit VALUE=\"Open for delete\">"; }
};

class zqwRevertPane : public zqwEditPane {
 public:
  zqwRevertPane(zqwView &v, zqwRequest &r)
      : zqwEditPane(v, r, false, "REVERT", (AllCommands)90, "Revert") {}
  void HandleError(Error *err) override { DoHandleError(err, true); }

 protected:
  void HeadOptions() override;
  const char *ChangelistLabel() override {
    return "  <DD><INPUT TYPE=checkbox NAME=OptionChg VALUE=\"changelist\">Restrict to changelist";
  }
  void FilesSection() override;
  bool KeepRecord(StrDict *) override { return true; }
  const char *Button() override { return "<INPUT TYPE=submit VALUE=\"Revert\">"; }
};

// One command: opened over the tree, or fstat of the one file.
class zqwFTypePane : public zqwFileFormPane {
 public:
  zqwFTypePane(zqwView &v, zqwRequest &r, bool singleFile);
  void HandleError(Error *err) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;

 private:
  int singleFile;
  int headerDone;
};

// Lock and unlock: the changelist radio button comes first, then the
// files of the tree that are (unlock) or are not (lock) locked by the
// user.
class zqwLockPane : public zqwFileFormPane {
 public:
  zqwLockPane(zqwView &v, zqwRequest &r) : zqwLockPane(v, r, false) {}
  void HandleError(Error *err) override { DoHandleError(err, true); }
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;
  void RenderError(const char *text, bool escape) override;

 protected:
  zqwLockPane(zqwView &v, zqwRequest &r, bool unlock);

 private:
  int unlock;
  int phase;
  int headerDone;
};

class zqwUnlockPane : public zqwLockPane {
 public:
  zqwUnlockPane(zqwView &v, zqwRequest &r) : zqwLockPane(v, r, true) {}
};

// Open for add: the candidates are the names the server does not know
// (its warnings) and files deleted at the head that the workspace holds.
class zqwAddPane : public zqwFileFormPane {
 public:
  zqwAddPane(zqwView &v, zqwRequest &r, bool singleFile);
  void HandleError(Error *err) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;

  int FileCount() const { return fileCount; }

 private:
  void Candidate(const StrPtr &name);

  int phase;
  int changeListOpen;
  int fileCount;
  int singleFile;
};

// Sync a directory's files or one file to a chosen revision, or (remove)
// take a directory's files out of the workspace.
class zqwSyncPane : public zqwFileFormPane {
 public:
  zqwSyncPane(zqwView &v, zqwRequest &r, bool singleFile, bool removeFiles);
  void HandleError(Error *err) override;
  void Begin() override;
  void Render(StrDict *record) override;
  void End() override;

 private:
  int singleFile;
  int removeFiles;
};
