// ClientUser: the callbacks through which the client library hands a
// command's input and output to whoever runs it. The base class is a
// console program's: standard input and output, and the editor, diff,
// pager and merge programs named by the settings.
#pragma once

#include "enviro.h"
#include "error.h"
#include "filesys.h"
#include "strbuf.h"
#include "strdict.h"

class Client;

class ClientUser {
 public:
  ClientUser() : client(nullptr), enviro(nullptr), userFlags(0) {}
  virtual ~ClientUser();

  // Empties buf and appends all of standard input.
  virtual void InputData(StrBuf *buf, Error *e);
  // Formats the error and passes the text to OutputError.
  virtual void HandleError(Error *err);
  // Writes the text unchanged to standard error.
  virtual void OutputError(const char *errBuf);
  // Level '1' is preceded by "... ", '2' by "... ... "; a newline follows.
  virtual void OutputInfo(char level, const char *data);
  virtual void OutputBinary(const char *data, int length);
  virtual void OutputText(const char *data, int length);
  // One "name value" line per variable except func (level '2' for names
  // beginning with "other", else '1'), then an empty line.
  virtual void OutputStat(StrDict *varList);
  // Prints msg and reads one line (at most 1024 bytes) into rsp, without
  // echo when noEcho is set. End of input sets "EOF reading terminal.".
  virtual void Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e);
  // OutputError, then waits for return.
  virtual void ErrorPause(const char *errBuf, Error *e);
  // Edit(f1, enviro, e).
  virtual void Edit(FileSys *f1, Error *e);
  // Compares two files: the diff program when both are text, else a
  // one-line verdict when they differ.
  virtual void Diff(FileSys *f1, FileSys *f2, int doPage, const char *diffFlags, Error *e);
  // Runs the merge program on the four paths.
  virtual void Merge(FileSys *base, FileSys *leg1, FileSys *leg2, FileSys *result, Error *e);
  // Prints each line of a null-terminated array.
  virtual void Help(const char *const *help);
  // Every client file is made here; the caller owns the result.
  virtual FileSys *File(FileSysType type);
  // The command is over.
  virtual void Finished();

  // Runs the editor (ZQEDITOR, else EDITOR, else vi) on a text file. An
  // editor that cannot be run or dies by a signal fails the edit.
  void Edit(FileSys *f1, Enviro *env, Error *e);

  // Runs command (shell words, as the settings give it) with up to four
  // arguments, each quoted as one shell word, piped into pager when given.
  // Fails when the command could not be run (status 126 or 127) or ended
  // by a signal; other exit statuses are the command's own business.
  void RunCmd(const char *command, const char *arg1, const char *arg2, const char *arg3,
              const char *arg4, const char *pager, Error *e);

  // The Client and settings of the command being served (set when the
  // command is queued), or null.
  Client *GetClient() const { return client; }
  Enviro *GetEnviro() const { return enviro; }
  void SetClient(Client *c, Enviro *env) {
    client = c;
    enviro = env;
  }

  // A console user for library code that has no user of its own.
  static ClientUser *Console();

 protected:
  Client *client;
  Enviro *enviro;
  // Not used by the library; free for subclasses.
  int userFlags;

 private:
  // enviro, or the process's settings when no command has bound one.
  Enviro *Env();
};
