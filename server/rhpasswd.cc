// The password challenge every command's frame runs, and the password
// command's dialogue of prompts.

#include "rhpasswd.h"

#include <cassert>

#include "datetime.h"
#include "dbfmt.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "md5.h"
#include "random.h"
#include "rhframe.h"
#include "rhmsg.h"

namespace {

// Steps of the password dialogue, carried in "state" between the calls.
enum PasswdStep {
  PW_ASK_OLD = 0x01,
  PW_CHECK_OLD = 0x02,
  PW_ASK_NEW = 0x04,
  PW_ASK_AGAIN = 0x08,
  PW_COMPARE = 0x10,
  PW_STORE = 0x20,
  PW_TELL = 0x40,
  PW_ALL = 0x3F,
};

const char kMask[] = "******";

// The random part of a password challenge.
const int kChallengeRandomBytes = 16;

// A stored password of the mask counts as none.
int HasPassword(const StrPtr &stored) {
  return stored.Length() && stored != kMask;
}

// Asks the client for one answer; dm-Passwd brings it back. The dialogue
// on the connection remembers the steps sent, so that only this answer
// continues it.
void Prompt(Rh *rh, const StrPtr &user, int state, const char *text, const StrPtr *data2) {
  Rh::PasswdDialogue &d = rh->Dialogue();
  d.active = 1;
  d.user.Set(user);
  d.state = state;
  rh->SetVar(ZQTag::v_state, state);
  rh->SetVar(ZQTag::v_noecho);
  rh->SetVar(ZQTag::v_digest);
  rh->SetVar(ZQTag::v_data, text);
  rh->SetVar(ZQTag::v_user, user);
  if (data2) rh->SetVar(ZQTag::v_data2, *data2);
  rh->SetVar(ZQTag::v_confirm, "dm-Passwd");
  rh->Invoke(ZQTag::c_Prompt);
}

// Runs the steps in bit order until one needs the client. old and fresh
// are the passwords given so far (null when not given).
void RunPasswdSteps(Rh *rh, const StrPtr &user, const StrPtr *old, const StrPtr *fresh, int steps,
                    Error *e) {
  DmHandle *h = rh->GetHandle();
  DmrUser u;
  if (!h->GetUser(user, &u, e)) {
    if (!e->Test()) e->Set(MsgServer::NoSuchUser) << user;
    return;
  }
  if (!HasPassword(u.USpassword)) steps &= ~(PW_ASK_OLD | PW_CHECK_OLD);
  // Nothing to do: no step of the dialogue was asked for.
  if (!(steps & PW_ALL)) {
    e->Set(MsgServer::PasswdOutOfStep);
    return;
  }

  if (steps & PW_ASK_OLD) {
    Prompt(rh, user, steps & ~PW_ASK_OLD, "Enter old password: ", fresh);
    return;
  }
  if (steps & PW_CHECK_OLD) {
    steps &= ~PW_CHECK_OLD;
    StrBuf given;
    if (old) given.Set(old);
    HashPassword(given);
    if (given != u.USpassword) {
      e->Set(MsgServer::PasswordInvalid);
      return;
    }
  }
  if (steps & PW_ASK_NEW) {
    Prompt(rh, user, steps & ~PW_ASK_NEW, "Enter new password: ", nullptr);
    return;
  }
  if (steps & PW_ASK_AGAIN) {
    // The first answer came back in data: it travels as data2.
    Prompt(rh, user, steps & ~PW_ASK_AGAIN, "Re-enter new password: ", old);
    return;
  }
  if (steps & PW_COMPARE) {
    steps &= ~PW_COMPARE;
    if (!old || !fresh || *old != *fresh) {
      e->Set(MsgServer::NoMatch);
      return;
    }
  }
  if (!(steps & PW_STORE)) return;

  // The dialogue is over: nothing more may continue it.
  rh->Dialogue().active = 0;

  if (fresh) {
    StrBuf digest(*fresh);
    HashPassword(digest);
    u.USpassword.Set(digest);
  }
  int changed = h->PutUser(u, 0, e);
  if (e->Test()) return;

  // Read back what is stored: a mask keeps the old password.
  DmrUser now;
  h->GetUser(user, &now, e);
  if (e->Test()) return;
  if ((changed || (steps & PW_TELL)) && user == rh->GetClient()->UserName()) {
    rh->SetVar(ZQTag::v_data, now.USpassword);
    rh->Invoke(ZQTag::c_SetPassword);
  }
  const char *what = !changed                      ? "not changed."
                     : HasPassword(now.USpassword) ? "updated."
                                                   : "deleted.";
  StrBuf reply("Password ");
  reply << what;
  rh->OutputInfo(reply);
  rh->EndCommand();
}

}  // namespace

void rhUserPasswd(Rh *rh, Error *e) {
  static const RhCommandDef def = {"O:P:", OPT_NONE | OPT_ONE,
                                   "passwd [ -O oldPasswd -P newPasswd ] [ username ]", 0, RT_LIST};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  if (rh->ProtocolLevel() <= 5) {
    e->Set(MsgServer::PasswdOldClient);
    return;
  }

  // One's own password: the dialogue checks the old one itself, and
  // proves nothing for later commands. Another user's: a super user,
  // challenged for their own password now.
  StrPtr *other = f.Argv(0);
  if (other) rh->ResetAuthentication();
  f.Begin(e, other != nullptr, other ? RT_SUPER : 0);
  // Without the challenge the user's row is still made or touched as the
  // challenge does, so that a new user's first command may be passwd.
  if (!other && !e->Test())
    rh->GetHandle()->UpdateUserAccess(*rh->GetClient()->UserRow(), rh->GetClient()->ClientName(),
                                      e);
  if (e->Test()) return;

  StrPtr *old = f.Opt('O');
  StrPtr *fresh = f.Opt('P');
  int steps = other ? PW_ALL & ~(PW_ASK_OLD | PW_CHECK_OLD) : PW_ALL;
  if (old) steps &= ~PW_ASK_OLD;
  if (fresh) steps &= ~(PW_ASK_NEW | PW_ASK_AGAIN | PW_COMPARE);
  if (old && fresh) steps |= PW_TELL;

  StrBuf user(other ? *other : rh->GetClient()->UserName());
  RunPasswdSteps(rh, user, old, fresh, steps, e);
}

void rhDmPasswd(Rh *rh, Error *e) {
  StrPtr *user = rh->GetVar(ZQTag::v_user, e);
  StrPtr *state = rh->GetVar(ZQTag::v_state, e);
  StrPtr *data = rh->GetVar(ZQTag::v_data);
  StrPtr *data2 = rh->GetVar(ZQTag::v_data2);
  if (e->Test()) return;

  // Only the answer to the last prompt continues the dialogue: the user
  // and the steps are the ones the server sent.
  Rh::PasswdDialogue &d = rh->Dialogue();
  if (!d.active || *user != d.user || *state != StrNum(d.state) || !rh->GetClient()) {
    d.active = 0;
    e->Set(MsgServer::PasswdOutOfStep);
    return;
  }
  d.active = 0;
  StrBuf name(*user);
  RunPasswdSteps(rh, name, data, data2, d.state, e);
}

void rhCrypto(Rh *rh, Error *e) {
  StrPtr *token = rh->GetVar(ZQTag::v_token, e);
  if (e->Test()) return;
  rh->AnswerChallenge(*token);
}

// The challenge

void Rh::CheckPassword(Error *e) {
  if (e->Test() || !client) return;
  DmrUser *u = client->UserRow();
  handle->UpdateUserAccess(*u, client->ClientName(), e);
  if (e->Test()) return;
  const StrPtr &stored = u->USpassword;
  if (!HasPassword(stored)) return;

  // The proof holds for the user and the stored digest it was made with.
  if (authenticated && authUser == u->USuser && authDigest == stored) return;
  ResetAuthentication();

  if (clientLevel < 5) {
    e->Set(MsgServer::OldClient);
    return;
  }

  // The address and the time alone repeat within a second: a random part
  // makes each challenge one of its own, so that an answer seen once
  // proves nothing on another connection. Clients hash whatever they get.
  DateTime now;
  now.SetNow();
  StrBuf token;
  token << client->PeerAddress() << "." << now.Value() << ".";
  RandomHex(kChallengeRandomBytes, &token, e);
  if (e->Test()) return;
  MD5 md5;
  md5.Update(token);
  md5.Update(stored);
  md5.Final(expected);

  challenging = 1;
  SetVar(v_token, token);
  SetVar(v_confirm, "crypto");
  Invoke(c_Crypto);
  FlushDuplex();
  challenging = 0;
  expected.Clear();

  if (!authenticated) {
    e->Set(MsgServer::BadPassword);
    return;
  }
  authUser.Set(u->USuser);
  authDigest.Set(stored);
}

void Rh::ResetAuthentication() {
  authenticated = 0;
  authUser.Clear();
  authDigest.Clear();
}

void Rh::AnswerChallenge(const StrPtr &token) {
  // A challenge is outstanding only inside the command that made it.
  assert(!challenging || command.running);
  // One answer per challenge, and never an empty one.
  if (!challenging) return;
  challenging = 0;
  if (token.Length() && expected.Length() && token == expected) authenticated = 1;
  expected.Clear();
}
