// help, info and rename: commands that need no file argument, no prologue and no password, and
// change nothing.

#include "rhhelp.h"

#include "datetime.h"
#include "dbfmt.h"
#include "dmhandle.h"
#include "options.h"
#include "rhframe.h"
#include "rhmsg.h"
#include "rhservice.h"

// Answers the help, info and rename commands with plain text lines and messages. For help, each
// argument is looked up by a walk through rhHelpTopics, and the text found goes out through
// SendText. For info, the lines are gathered from the client's variables, the database and the
// service. A parse error left in e makes help and info return before they send a line or call
// EndCommand.
const char *RhHelpText(const StrPtr &name) {
  for (const RhHelpTopic *t = rhHelpTopics; t->name; t++)
    if (name == t->name) return t->text;
  return nullptr;
}

// Help texts end in a line feed; the client adds its own after each line.
static void SendText(Rh *rh, const char *text) {
  int n = (int)strlen(text);
  // The text "ab\n" has n = 3 and goes out as 2 characters. The test of n first keeps an empty
  // text from reading text[-1].
  if (n && text[n - 1] == '\n') n--;
  rh->OutputInfo(StrRef(text, n));
}

void rhUserHelp(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_ANY, "help [command ...]", 0, 0};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;

  for (int i = 0; i < f.Argc(); i++) {
    StrPtr *topic = f.Argv(i);
    // A null or empty argument gets the general text; the null test must come before Length.
    if (!topic || !topic->Length()) {
      SendText(rh, rhHelpGeneral);
      continue;
    }
    if (const char *text = RhHelpText(*topic)) {
      SendText(rh, text);
      continue;
    }
    // An unknown topic gets an Error of its own, so e is untouched and the loop goes on to the
    // next argument.
    Error none;
    none.Set(MsgServer::NoHelp) << *topic;
    rh->SendError(&none);
  }
  rh->EndCommand();
}

// A name that is no valid identifier is shown as received, marked.
static void NameLine(Rh *rh, const char *label, const StrPtr &name) {
  // The check works on a copy and its error only sets the mark, so a bad name does not fail the
  // command.
  StrBuf checked(name);
  Error ignored;
  CheckIdentifier(checked, IDF_NAME | IDF_BLANK_TO_UNDERSCORE, &ignored);
  StrBuf line(label);
  line << name;
  if (ignored.Test()) line << " (illegal)";
  rh->OutputInfo(line);
}

void rhUserInfo(Rh *rh, Error *e) {
  static const RhCommandDef def = {"", OPT_NONE, "info", 0, 0};
  // These three are dereferenced only after e is tested; host is fetched without e and has its own
  // null test.
  StrPtr *client = rh->GetVar(ZQTag::v_client, e);
  StrPtr *cwd = rh->GetVar(ZQTag::v_cwd, e);
  StrPtr *user = rh->GetVar(ZQTag::v_user, e);
  StrPtr *host = rh->GetVar(ZQTag::v_host);
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;

  StrBuf line;
  NameLine(rh, "User name: ", *user);
  NameLine(rh, "Client name: ", *client);
  if (host) {
    line << "Client host: " << *host;
    rh->OutputInfo(line);
  }

  // The client's root, when the client is known.
  Error le;
  DmrDomain row;
  // A failed lookup fills le, not e, so the remaining lines are still sent.
  int exists = rh->GetHandle()->GetDomain(DMD_CLIENT, *client, &row, 0, &le);
  const char *kind = FmtDomainType(DMD_CLIENT);
  line.Clear();
  if (exists && row.DOmount.Length())
    line << kind << " root: " << row.DOmount;
  else if (!exists)
    line << kind << " unknown.";
  rh->OutputInfo(line);
  rh->SendError(&le);

  line.Clear();
  line << "Current directory: " << *cwd;
  rh->OutputInfo(line);

  StrPtr *peer = rh->GetPeerAddress(NAF_PORT);
  line.Clear();
  line << "Client address: " << (peer ? peer->Text() : "unknown");
  rh->OutputInfo(line);

  int flags = rh->GetProtocol(ZQTag::p_wingui) ? NAF_PORT : NAF_HOSTNAME | NAF_PORT;
  StrPtr *local = rh->GetAddress(flags);
  line.Clear();
  line << "Server address: " << (local ? local->Text() : "unknown");
  rh->OutputInfo(line);

  RhService *service = rh->GetRhService();
  line.Clear();
  line << "Server root: " << service->GetRoot();
  rh->OutputInfo(line);

  DateTime now;
  now.SetNow();
  char date[DateTime::kBufSize], zone[DateTime::kBufSize];
  now.Fmt(date);
  now.FmtTz(zone);
  line.Clear();
  line << "Server date: " << date << " " << zone;
  rh->OutputInfo(line);

  const Ident *id = service->GetIdent();
  StrRef text(id->GetIdent());
  // The length is tested first so that memcmp stays inside a short text; "@(#)abc" is shown as
  // "abc".
  if (text.Length() >= 4 && !memcmp(text.Text(), "@(#)", 4)) text.Advance(4);
  line.Clear();
  line << "Server version: " << text << " (" << id->GetDate() << ")";
  rh->OutputInfo(line);

  rh->EndCommand();
}

void rhUserRename(Rh *rh, Error *) {
  Error w;
  w.Set(MsgServer::Rename);
  rh->SendError(&w);
  rh->EndCommand();
}
