// zqwFileBrowserView: the page of one depot or workspace file: its state,
// then by action code its history, its text at a revision or in the
// workspace, a difference, or nothing more; one code opens the local file
// in the user's editor. FstatHelper learns a file's local name and type
// for that launch.
#pragma once

#include "clientapi.h"
#include "enviro.h"
#include "filesys.h"
#include "zqwview.h"

class zqwFileBrowserView : public zqwView {
 public:
  zqwFileBrowserView(zqwRequest &r, AllCommands code);

  void RenderTitle(bool brief) override;
  void RenderContent() override;
  int RenderUpdateOK() override;
  void RenderMenu() override;

  // ZQEDITOR from the settings, else EDITOR, else "vi".
  static StrBuf GetDefaultEditor(Enviro &env);
  // Whether local is an absolute name strictly below root (which ends in
  // "/"), without empty, "." or ".." components, and with a file name an
  // editor cannot take for an option (a first "-" or "+").
  static int SafeToEdit(const StrPtr &local, const char *root);

 private:
  // Opens the local file of file in the editor; error lines for every
  // refusal.
  void LaunchEditor(const StrBuf &file);
  // The Root of the client's form (with a trailing "/"), looked up once;
  // null when there is none.
  const char *ClientRoot();
  // The workspace files the client library may read for the server are
  // those below the client's root, wherever zqweb was started.
  void UseClientRoot();

  AllCommands code;
  int rootLookedUp;
  StrBuf clientRoot;
};

// Runs "fstat" of one file once, on first use, and keeps what it learnt.
class FstatHelper : public ClientUser {
 public:
  // file must outlive the helper.
  FstatHelper(const StrPtr &file, ClientApi &api);
  ~FstatHelper() override;
  FstatHelper(const FstatHelper &) = delete;
  FstatHelper &operator=(const FstatHelper &) = delete;

  void OutputStat(StrDict *record) override;
  void HandleError(Error *) override {}
  void Finished() override {}

  // The kept variables, or null when fstat gave no record.
  StrDict *GetResults();
  // The code of the head type: 1 text (and any type not known), 2 binary,
  // ...; 10 with no results or no head type.
  int GetFileType();
  int IsTextFile();
  // The clientFile value, or null.
  const StrPtr *GetLocalPath();
  // A file object of the local name and type, or null without a local
  // name; owned by the helper.
  FileSys *GetLocalFile();

 private:
  ClientApi &api;
  const StrPtr &file;
  StrBufDict *results;
  FileSys *local;
  int ran;
};
