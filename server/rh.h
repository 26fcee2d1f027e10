// Rh: one client connection of the server. It is the RPC connection itself
// and carries what every command handler needs: the data-manager handle,
// the depot map, the current command's client context, the client's
// protocol level, the named handles, and the password state.
//
// Invariants of the command frame (checked by assert in debug builds):
//  1. At most one command runs on a connection: it starts with its user-
//     function and ends with the release that EndCommand sends. A command
//     arriving while a handler runs is set aside until the handler is done
//     (Rpc::Defer), never run nested.
//  2. A callback (dm-, lbr-, server- rows, crypto) acts only while the
//     command that named it (in confirm, decline, mergeConfirm or
//     mergeDecline) is running; CheckCallback is the one place that says so.
//  3. The authenticated state belongs to one user and one stored digest:
//     a command naming another user, or a changed digest, is challenged
//     again.
//  4. What a command keeps for its callbacks (Rh::State, Rh::HoldOutput)
//     lives from its start to its end on this connection: no command, and
//     no later connection, sees another's.
#pragma once

#include <memory>
#include <vector>

#include "handler.h"
#include "rpc.h"
#include "strbuf.h"
#include "zqtag.h"

class DbRecord;
class DmClient;
struct DmrRev;
class DmDepotMap;
class DmHandle;
class DmPathMaps;
class RhService;

// The rules of the per-file variables, as functions of the client
// workspace's options word, the client level and the file type.
struct RhFileVars {
  static const int kNoType = 0xFFFF;
  // "rw" or "ro".
  static const char *Perms(int options, int type, int forceWritable);
  static int Noclobber(int options, int type);
  static int NoclobberIfSupported(int options, int level, int type);
  static int SendTime(int options, int type);
};

// What a family of commands keeps between a command and its callbacks
// (the rows it sent to be confirmed, the uploads it expects): each family
// derives its own, made on first use by Rh::State and gone when the
// command ends or the connection does.
class RhCommandState {
 public:
  virtual ~RhCommandState() = default;
};

// A handler of the server's tables.
typedef void (*RhFunc)(class Rh *rh, Error *e);

class Rh : public ZQTag, public Rpc {
 public:
  // Unconnected, empty contexts, client level 0, not authenticated.
  explicit Rh(RhService *service);
  // Writes the completed line (server debug level 2) when a function was
  // received, frees the contexts and the handles, disconnects.
  ~Rh() override;

  // Serves the connection to its end (release2 or a transport failure).
  void Run();

  // The common prologue (rhframe.cc): reads client, cwd, os, user (required) and host,
  // tag, maxResults; builds the client context (mode 2 refuses another
  // owner's locked client and a client bound to another host when
  // checkClient is set). Sets e on failure.
  void BeginCommand(int checkClient, Error *e);
  // The password challenge (rhpasswd.cc). Does nothing once e is set.
  void CheckPassword(Error *e);
  // The common epilogue (rhframe.cc): flushes the queued event-log records (delivering
  // any error), ends the running command and sends release.
  void EndCommand();

  // Log lines through the error log as info reports.
  void LogCommand();
  void LogCompleted();
  // Adds "Operation: %1" (when a function was received) and "Date %1:" to
  // e and reports it on the error log; e keeps both messages.
  void LogError(Error *e);

  // Client output (rhoutput.cc). Each sets data and invokes.
  void OutputInfo(const char *text);
  void OutputInfo(const StrPtr &text);
  void OutputData(const StrPtr &text);
  void OutputDataLevel1(const StrPtr &text);
  void OutputDataLevel2(const StrPtr &text);
  void OutputText(const StrPtr &text);
  // Sends a tagged record: every variable of the dictionary, as one
  // client-FstatInfo call.
  void OutputStat(StrDict *record);
  // The error as text to client-ErrorPause; clears it.
  void ErrorPause(Error *e);
  // Delivers the error by the client's level and clears it: 1, or 0 when
  // e is empty. A fatal error is logged first and carries "fatal".
  int SendError(Error *e);

  // Rows in variables: the packed form of a record (rhoutput.cc).
  void SetRecord(const char *name, const DbRecord *schema, const void *record);
  // Unpacks a received value; fails with a message naming the variable
  // when the bytes do not hold a whole row, leaving the record cleared.
  void GetRecord(const char *name, const DbRecord *schema, void *record, Error *e);
  // Copies client, cwd, os and user into the next call.
  void CopyClientVars();

  // Per-file variables (rhoutput.cc), by the client workspace's options
  // and the client level; type is a file type, 0xFFFF when none is known.
  // type: the client's two-character code under its line-end setting.
  void SetTypeVar(int type, int forceText);
  // perms / mergePerms: "rw" or "ro".
  void SetPermsVar(int type, int forceWritable);
  void SetMergePermsVar(int type, int forceWritable);
  // time: the revision's modification time, when the client or the type
  // keeps modification times.
  void SetTimeVar(const DmrRev &rev);
  // noclobber: the client may not overwrite a writable file.
  void SetNoclobberVar(int type);
  void SetNoclobberVarIfSupported(int type);
  // The client workspace's options word (0 without a client).
  int ClientOptions() const;

  // The callback check: sets e unless a command is running on this
  // connection and named func as one of its callbacks.
  void CheckCallback(const StrPtr &func, Error *e);
  // The path maps of the handler frame that runs now (null outside one):
  // callbacks check the rows a client sends back against them.
  DmPathMaps *CommandMaps() const { return commandMaps; }
  void SetCommandMaps(DmPathMaps *m) { commandMaps = m; }
  // The client and user the running command was started for; a callback's
  // prologue may not name others.
  const StrPtr &CommandClient() const { return command.client; }
  const StrPtr &CommandUser() const { return command.user; }
  // Whether a command is running (between its user- function and its
  // release), and its function name.
  int CommandRunning() const { return command.running; }
  const StrPtr &CommandName() const { return command.func; }
  // The variant its dispatch row gives the running command's handler.
  int CommandVariant() const { return command.variant; }
  // The right the running command's path maps were built with (0 before
  // they were), for callbacks that must stay within it.
  int CommandRight() const { return command.right; }
  void SetCommandRight(int right) { command.right = right; }

  // Output the running command owes the client once it has served the
  // confirmation of a row it sent: the row's packed form, the line and its
  // level-1 notes. Held output ends with the command.
  struct HeldOutput {
    StrBuf row;
    StrBuf line;
    std::vector<StrBuf> notes;
  };
  void HoldOutput(const HeldOutput &o) { command.held.push_back(o); }
  // Removes the output first held for the row into *o; 0 when none is.
  int TakeOutput(const StrPtr &row, HeldOutput *o);

  // The running command's state of family T, made empty on first use.
  template <class T>
  T &State() {
    if (T *t = FindState<T>()) return *t;
    T *t = new T;
    command.states.emplace_back(t);
    return *t;
  }
  // The same, or null while the command has made none.
  template <class T>
  T *FindState() {
    for (const auto &s : command.states)
      if (T *t = dynamic_cast<T *>(s.get())) return t;
    return nullptr;
  }

  // The frame's wrappers (rhframe.cc) start and end commands and keep the
  // depth of running handlers.
  void StartCommand(const StrPtr &func, int variant);
  int HandlerDepth() const { return depth; }
  void EnterHandler() { depth++; }
  void LeaveHandler() { depth--; }
  // The variant its dispatch row gives the callback that runs now (0
  // outside one): which of the names it answers to was called.
  int CallbackVariant() const { return callbackVariant; }
  void SetCallbackVariant(int v) { callbackVariant = v; }
  // release2 arrived: the connection ends after this message.
  void Finish() {
    finished = 1;
    GotReleased();
  }

  DmClient *GetClient() const { return client; }
  DmHandle *GetHandle() const { return handle; }
  DmDepotMap *GetDepotMap() const { return depotMap; }
  Handlers *GetHandles() { return &handles; }
  RhService *GetRhService() const { return rhService; }
  int GetClientLevel() const { return clientLevel; }
  int IsTagged() const { return tagged; }

  // The client level from the protocol message (decimal "client"; 0 when
  // absent), as the errors before a prologue use it.
  int ProtocolLevel();

  // Password state (rhpasswd.cc).
  // Forgets that anyone proved themselves on this connection.
  void ResetAuthentication();
  // Accepts or refuses the answer to the outstanding challenge; only one
  // answer counts.
  void AnswerChallenge(const StrPtr &token);

  // The password dialogue user-passwd started: dm-Passwd continues it only
  // for that user and with the steps the server asked for last.
  struct PasswdDialogue {
    int active = 0;
    StrBuf user;
    int state = 0;  // the steps sent with the last prompt
  };
  PasswdDialogue &Dialogue() { return dialogue; }

 protected:
  // Observes the callback names a running command gives the client.
  void VSetVar(const StrPtr &name, const StrPtr &value) override;

 private:
  void ClearCommand();

  struct Command {
    int running = 0;
    int right = 0;
    StrBuf func;
    int variant = 0;
    std::vector<StrBuf> callbacks;
    int bound = 0;  // client and user known
    StrBuf client;
    StrBuf user;
    std::vector<HeldOutput> held;
    std::vector<std::unique_ptr<RhCommandState>> states;
  };

  DmClient *client;
  int clientLevel;
  int tagged;
  DmHandle *handle;
  DmDepotMap *depotMap;
  Handlers handles;
  int compressing;

  // Password challenge: the answer expected while one is outstanding, and
  // who proved themselves with which stored digest.
  StrBuf expected;
  int challenging;
  int authenticated;
  StrBuf authUser;
  StrBuf authDigest;

  RhService *rhService;

  Command command;
  PasswdDialogue dialogue;
  int depth;
  int finished;
  int callbackVariant = 0;
  DmPathMaps *commandMaps = nullptr;
};
