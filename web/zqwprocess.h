// The process side of zqweb's accept loop: the hooks its children and a
// cancel run, and the choice of the default port.
#pragma once

#include "nettransport.h"
#include "threading.h"

// Both a new child and a cancel stop listening on the end point.
class zqwProcess : public Process {
 public:
  explicit zqwProcess(NetEndPoint *e) : endPoint(e) {}
  void Child() override { endPoint->Unlisten(); }
  void Cancel() override { endPoint->Unlisten(); }

 private:
  NetEndPoint *endPoint;
};

// The default HTTP port: from the real user id's password entry, uid mod
// 25000 + 5000; else from the user name, a hash of its bytes (signed, with
// a wrapping 32-bit sum) mod 25000 + 5000; else 0.
int ChoosePort();
// The same from given facts: hasUid with uid, else user (null or empty for
// none).
int ChoosePortFrom(bool hasUid, int uid, const char *user);
