// The process side of zqweb's accept loop: the hooks its children and a cancel run, and the choice
// of the default port.

#include "zqwprocess.h"

#include <cstdint>

#include "enviro.h"

int ChoosePortFrom(bool hasUid, int uid, const char *user) {
  if (hasUid) return uid % 25000 + 5000;
  if (!user || !*user) return 0;
  uint32_t h = 0;
  for (const char *p = user; *p; p++) h = h * 9u + (uint32_t)(int32_t)(signed char)*p;
  // The remainder takes the sign of the hash, as a signed 32-bit value.
  return (int)((int32_t)h % 25000) + 5000;
}

int ChoosePort() {
  int uid;
  if (HostEnv::GetUid(uid)) return ChoosePortFrom(true, uid, nullptr);
  StrBuf user;
  if (HostEnv::GetUser(user)) return ChoosePortFrom(false, 0, user.Text());
  return 0;
}
