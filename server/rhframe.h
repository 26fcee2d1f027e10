// The command frame: how a row of the dispatch tables reaches its handler,
// and the shared steps of every command handler.
//
// A row names its handler through the wrapper of its kind:
//
//   {"user-sync", RhCommandRow<rhUserSync>},      a command: starts the
//                                                  command on the connection
//   {"user-add", RhCommandRow<rhUserOpen, DMA_ADD>},
//                                                  a command whose handler
//                                                  runs several: the row
//                                                  says which (its variant)
//   {"dm-TookFile", RhCallbackRow<rhDmTookFile>},  a callback: runs only for
//                                                  the command that asked
//   {"dm-UpdateUserSpecF", RhCallbackRow<rhDmUpdateUserSpec, RHU_FORCED>},
//                                                  a callback with several
//                                                  names: the row says which
//   {"crypto", RhSpecialRow<rhCrypto>},           anything else
//
// Adding a command is one row in rhdispatch.cc (its rhNotServed row made
// RhCommandRow<rhUserX>) and its handler in the file of its family.
//
// A handler takes the connection and an Error. When it returns with the
// error set, the error goes to the client and the command ends (release)
// through errorHandler; a handler that ends well calls Rh::EndCommand. A
// handler that asked the client for something and waits for the callback
// simply returns: the command runs on until some handler ends it.
//
// Callbacks: every name a running command sets in confirm, decline,
// mergeConfirm or mergeDecline is recorded, and RhCallbackRow lets only
// those through (Rh::CheckCallback), with no prologue; the command's
// client context (Rh::GetClient) and right (Rh::CommandRight) are still
// those of the command. A callback refused while a handler runs is
// answered without ending that command.
#pragma once

#include "dbfmt.h"
#include "options.h"
#include "rh.h"
#include "rpcdispatch.h"

class DmPathMaps;

// The kinds of row (see above). They differ only in the checks made
// before the handler runs.
// A command row's variant is what its handler runs of the commands it
// serves (an open action, a sync mode, a listing): Rh::CommandVariant;
// a callback row's is the one of its names it was called by (a forced
// update): Rh::CallbackVariant.
void RhRunCommand(Rh *rh, RhFunc f, int variant, Error *e);
void RhRunCallback(Rh *rh, RhFunc f, int variant, Error *e);

template <RhFunc F, int Variant = 0>
void RhCommandRow(Rpc *rpc, Error *e) {
  RhRunCommand(static_cast<Rh *>(rpc), F, Variant, e);
}
template <RhFunc F, int Variant = 0>
void RhCallbackRow(Rpc *rpc, Error *e) {
  RhRunCallback(static_cast<Rh *>(rpc), F, Variant, e);
}
template <RhFunc F>
void RhSpecialRow(Rpc *rpc, Error *e) {
  F(static_cast<Rh *>(rpc), e);
}

// What a command states about itself; the frame does the rest.
struct RhCommandDef {
  const char *flags;  // the Options flag string
  int argRule;        // OptionArgs bits
  const char *usage;  // for "Usage: %1"
  int checkClient;    // 1: the command acts on the client workspace
  int right;          // the one protection right it needs (RT_* of dbfmt.h)
};

// The frame of one command handler, in the order the steps run:
//
//   RhFrame f(rh, kDef);
//   f.Parse(e);                 // options and argument count
//   ... check option values ...
//   f.Begin(e);                 // prologue, path maps, challenge
//   if (e->Test()) return;
//   ... the command's own work over f.Maps() and f.Argc()/f.Argv() ...
//   rh->EndCommand();
class RhFrame {
 public:
  RhFrame(Rh *rh, const RhCommandDef &def);
  ~RhFrame();
  RhFrame(const RhFrame &) = delete;
  RhFrame &operator=(const RhFrame &) = delete;

  // Parses the received positional arguments against the flag string and
  // the argument rule. With OPT_MAKEONE and no argument, Argc is 1 and
  // Argv(0) is null (the whole client view).
  void Parse(Error *e);
  // Parses the words after the first argument (a subcommand's) with
  // their own flags, rule and usage; restc and restv are left at what
  // remains after those options.
  void ParseRest(Options &opts, const char *flags, int argRule, const char *usage, int &restc,
                 StrPtr *&restv, Error *e);

  // The prologue (Rh::BeginCommand), the path maps with the command's
  // right (or `right` when not 0), and the password challenge unless
  // challenge is 0.
  void Begin(Error *e, int challenge = 1, int right = 0);

  Options &Opts() { return opts; }
  StrPtr *Opt(char letter) { return opts[letter]; }
  int Argc() const { return argc; }
  // The i-th argument left after the options, or null.
  StrPtr *Argv(int i) const { return i >= 0 && i < argc && argv ? &argv[i] : nullptr; }
  // The path maps built by Begin, or null before.
  DmPathMaps *Maps() const { return maps; }
  // For a listing over the i-th argument: a non-empty one narrows the
  // maps to its files (*files 1), an empty or absent one lists all
  // (*files 0). 0 when the argument is bad: its error is sent and the
  // listing goes on with the next.
  int ListArgument(int i, int *files, Error *e);
  // Narrows the maps to the i-th argument's files (how: DRA_*). 0 when
  // the argument is bad: its error is sent and the command goes on with
  // the next.
  int NarrowTo(int i, int how);

 private:
  Rh *rh;
  const RhCommandDef &def;
  Options opts;
  int argc;
  StrPtr *argv;
  DmPathMaps *maps;
  DmPathMaps *outerMaps = nullptr;
};

// The check every callback makes of a file row the client sends back
// (a have or working row, a revision to upload): a frame runs on this
// connection; the client file lies in the running command's client; no
// path has an empty, "." or ".." component; the command's path maps give
// the depot file the right they were built with, and the client view
// maps it to that client file (cfile may be null for rows without one).
// Sets e with RowRefused otherwise.
void RhCheckCallbackFile(Rh *rh, const StrPtr *cfile, const StrPtr &dfile, Error *e);
extern const ErrorId kRhRowRefused;  // "File '%1' refused: not a file of this command."

// Serves the client's confirmations of what the running command has sent
// (Rpc::FlushDuplex), also when the command has failed, so that what the
// client was told stands before the command ends. Their dispatch reuses
// the error, so e is kept aside meanwhile and is as it was afterwards.
void RhServeConfirmations(Rh *rh, Error *e);

// Sets e when the command's user or client name could not come back from
// the change form (Spec::CheckFormValue): files opened under it could
// never be submitted.
void RhCheckFormNames(Rh *rh, Error *e);

// The special functions (special table).
void rhErrorHandler(Rh *rh, Error *e);
void rhFuncHandler(Rh *rh, Error *e);
void rhDmAbortCommand(Rh *rh, Error *e);
// A row whose command is not built yet: a failed error of its own.
void rhNotServed(Rh *rh, Error *e);
// The built-ins the server answers itself.
void rhExit(Rh *rh, Error *e);
void rhEcho(Rh *rh, Error *e);
void rhRelease2(Rh *rh, Error *e);
