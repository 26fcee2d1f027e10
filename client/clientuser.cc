// ClientUser: the callbacks through which the client library hands a command's input and output to
// whoever runs it.

#include "clientuser.h"

#include <cstdio>
#include <cstring>

#include "clientmsg.h"
#include "console.h"
#include "diff.h"
#include "signaler.h"

ClientUser::~ClientUser() {}

ClientUser *ClientUser::Console() {
  // Built on the first call and shared by every later caller, so nobody may delete the returned
  // pointer.
  static ClientUser console;
  return &console;
}

Enviro *ClientUser::Env() {
  return enviro ? enviro : &::enviro;
}

void ClientUser::InputData(StrBuf *buf, Error *) {
  buf->Clear();
  for (;;) {
    char *p = buf->Alloc(4096);
    size_t n = fread(p, 1, 4096, stdin);
    // Alloc has already counted the full 4096 bytes into the length, so the part fread did not
    // fill is taken off again. For 5000 bytes of input the length goes 4096, then 8192 - 4096 +
    // 904 = 5000, and a last read of 0 leaves it at 5000 and ends the loop.
    buf->SetLength(buf->Length() - 4096 + (int)n);
    if (n == 0) break;
  }
  buf->Reserve(buf->Length() + 1);
  buf->Terminate();
}

void ClientUser::HandleError(Error *err) {
  StrBuf text;
  err->Fmt(&text);
  OutputError(text.Text());
}

void ClientUser::OutputError(const char *errBuf) {
  // Pushes out buffered normal output first, so that the error appears after it when both streams
  // share a terminal.
  fflush(stdout);
  fputs(errBuf, stderr);
  fflush(stderr);
}

void ClientUser::OutputInfo(char level, const char *data) {
  if (level == '1')
    fputs("... ", stdout);
  else if (level == '2')
    fputs("... ... ", stdout);
  fputs(data, stdout);
  fputc('\n', stdout);
}

void ClientUser::OutputBinary(const char *data, int length) {
  if (length > 0) fwrite(data, 1, (size_t)length, stdout);
}

void ClientUser::OutputText(const char *data, int length) {
  if (length > 0) fwrite(data, 1, (size_t)length, stdout);
}

void ClientUser::OutputStat(StrDict *varList) {
  StrRef n, v;
  for (int i = 0; varList->GetVar(i, n, v); i++) {
    if (n == "func") continue;
    StrBuf line;
    line << n << " " << v;
    OutputInfo(!strncmp(n.Text(), "other", 5) ? '2' : '1', line.Text());
  }
  // Level '0' has no prefix, so this prints a bare newline that marks the end of the record.
  OutputInfo('0', "");
}

namespace {

// Puts the echo back when the process is interrupted at the prompt.
void EchoCleanup(void *object) {
  TerminalEcho *echo = (TerminalEcho *)object;
  // Once Prompt has restored the echo there is nothing to undo, and no stray newline is printed.
  if (!echo->IsOff()) return;
  echo->Restore();
  fputc('\n', stdout);
  fflush(stdout);
}

}  // namespace

void ClientUser::Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e) {
  fwrite(msg.Text(), 1, (size_t)msg.Length(), stdout);
  // The message usually has no newline, so without the flush it could stay in the buffer while the
  // read waits.
  fflush(stdout);

  TerminalEcho echo;
  if (noEcho) {
    echo.Off();
    // The handler holds the address of a local object, so it must be removed before this method
    // returns.
    signaler.OnIntr(EchoCleanup, &echo);
  }

  char line[1024];
  rsp.Clear();
  // fgets stores at most 1023 characters and a terminator. A line that fills the buffer has no
  // newline at its end, which sends it to the draining loop below; so does a final line cut off by
  // end of input, where that loop stops at once.
  if (fgets(line, sizeof line, stdin)) {
    int n = (int)strlen(line);
    if (n && line[n - 1] == '\n') {
      n--;
    } else {
      // The rest of an overlong line is no answer to the next question.
      int c;
      while ((c = getc(stdin)) != EOF && c != '\n') {
      }
    }
    rsp.Set(line, n);
  } else {
    e->Set(ErrClient::Eof);
  }

  if (noEcho) {
    // Echo comes back before the handler is removed. An interrupt between the two steps finds the
    // echo on and does nothing, whereas the reverse order could leave the terminal silent.
    echo.Restore();
    fputc('\n', stdout);
    fflush(stdout);
    signaler.DeleteOnIntr(&echo);
  }
}

void ClientUser::ErrorPause(const char *errBuf, Error *e) {
  OutputError(errBuf);
  StrBuf answer;
  Prompt(StrRef("Hit return to continue..."), answer, 0, e);
}

void ClientUser::Edit(FileSys *f1, Error *e) {
  Edit(f1, Env(), e);
}

void ClientUser::Edit(FileSys *f1, Enviro *env, Error *e) {
  if (e->Test()) return;
  if (!f1->IsTextual()) {
    e->Set(ErrClient::CantEdit) << f1->Name();
    return;
  }
  if (!env) env = Env();
  const char *editor = env->Get("ZQEDITOR");
  if (!editor) editor = env->Get("EDITOR");
  if (!editor) editor = "vi";
  RunCmd(editor, f1->Name()->Text(), nullptr, nullptr, nullptr, nullptr, e);
}

void ClientUser::Diff(FileSys *f1, FileSys *f2, int doPage, const char *diffFlags, Error *e) {
  if (e->Test()) return;
  if (!diffFlags) diffFlags = "";

  // One non-textual file is enough to skip the line diff; equal files then print nothing.
  if (!f1->IsTextual() || !f2->IsTextual()) {
    if (f1->Compare(f2, e)) OutputInfo('0', "(... files differ ...)");
    return;
  }

  Enviro *env = Env();
  const char *diff = env->Get("ZQDIFF");
  if (!diff) diff = env->Get("DIFF");
  const char *pager = nullptr;
  if (doPage) {
    pager = env->Get("ZQPAGER");
    if (!pager) pager = env->Get("PAGER");
  }
  const char *a = f1->Name()->Text();
  const char *b = f2->Name()->Text();

  if (diff) {
    // The flags travel as one argument, so "ub" becomes "-ub". Empty flags take the other branch,
    // because RunCmd skips null arguments but would pass on an empty string.
    if (*diffFlags) {
      StrBuf flags;
      flags << "-" << diffFlags;
      RunCmd(diff, flags.Text(), a, b, nullptr, pager, e);
    } else {
      RunCmd(diff, a, b, nullptr, nullptr, pager, e);
    }
    return;
  }

  ::Diff d;
  if (pager) {
    // The temporary is made exclusively, before the diff writes into it.
    FileSys *t = FileSys::Create(f1->GetType());
    t->SetDeleteOnClose();
    t->MakeGlobalTemp();
    t->Open(FOM_WRITE, e);
    // Only the name is needed from here on: the diff reopens the file by path to write it, and the
    // pager reads it by path.
    if (!e->Test()) t->Close(e);
    d.SetInput(a, b, diffFlags, e);
    if (!e->Test()) d.SetOutput(t->Name()->Text(), e);
    if (!e->Test()) {
      d.DiffWithFlags(diffFlags);
      d.CloseOutput(e);
    }
    if (!e->Test()) RunCmd(pager, t->Name()->Text(), nullptr, nullptr, nullptr, nullptr, e);
    // Deleting the object also removes the temporary, so this has to come after the pager has
    // finished.
    delete t;
    return;
  }

  fflush(stdout);
  d.SetInput(a, b, diffFlags, e);
  if (e->Test()) return;
  d.SetOutput(stdout);
  d.DiffWithFlags(diffFlags);
  fflush(stdout);
}

void ClientUser::Merge(FileSys *base, FileSys *leg1, FileSys *leg2, FileSys *result, Error *e) {
  if (e->Test()) return;
  Enviro *env = Env();
  const char *merge = env->Get("ZQMERGE");
  if (!merge) merge = env->Get("MERGE");
  if (!merge) {
    e->Set(ErrClient::NoMerge);
    return;
  }
  RunCmd(merge, base->Name()->Text(), leg1->Name()->Text(), leg2->Name()->Text(),
         result->Name()->Text(), nullptr, e);
}

void ClientUser::Help(const char *const *help) {
  for (; *help; help++) {
    fputs(*help, stdout);
    fputc('\n', stdout);
  }
}

FileSys *ClientUser::File(FileSysType type) {
  return FileSys::Create(type);
}

void ClientUser::Finished() {}

void ClientUser::RunCmd(const char *command, const char *arg1, const char *arg2, const char *arg3,
                        const char *arg4, const char *pager, Error *e) {
  if (e->Test()) return;
  fflush(stdout);
  signaler.Block();

  // The command and pager are the user's own shell words; the arguments
  // (file names, some chosen by the server) are quoted.
  StrBuf cmd(command);
  const char *args[] = {arg1, arg2, arg3, arg4};
  for (const char *a : args) {
    // A null argument is skipped rather than ending the list, so later ones still reach the
    // command.
    if (!a) continue;
    cmd << " ";
    ShellQuote(StrRef(a), &cmd);
  }
  if (pager) cmd << " | " << pager;

  ShellStatus s = RunShell(cmd.Text());
  signaler.Catch();

  // Ordinary exit codes set no error, so a diff program that returns 1 for differing files counts
  // as success. A shell that never started is reported with -1.
  if (s.Signal())
    e->Set(ErrClient::Killed) << command << s.Signal();
  else if (s.NotRun())
    e->Set(ErrClient::NotRun) << command << (s.started ? s.exitCode : -1);
}
