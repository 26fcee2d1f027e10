#include "rhpasswd.h"

#include "rhframe.h"

void rhUserPasswd(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}

void rhDmPasswd(Rh *rh, Error *e) {
  rhNotServed(rh, e);
}

void rhCrypto(Rh *rh, Error *e) {
  StrPtr *token = rh->GetVar(ZQTag::v_token, e);
  if (e->Test()) return;
  rh->AnswerChallenge(*token);
}

void Rh::CheckPassword(Error *) {}

void Rh::ResetAuthentication() {
  authenticated = 0;
  authUser.Clear();
  authDigest.Clear();
}

void Rh::AnswerChallenge(const StrPtr &token) {
  // One answer per challenge, never an empty one.
  if (!challenging) return;
  challenging = 0;
  if (token.Length() && expected.Length() && token == expected) authenticated = 1;
  expected.Clear();
}
