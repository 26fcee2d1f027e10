// The settings cache and host facts the client library reads its settings
// from. The common library's Enviro and HostEnv are the real ones; until
// they are in, ClientEnviro and ClientHostEnv stand in with the same calls.
// Setting ZQ_CLIENT_HAVE_ENVIRO to 1 switches to them.
#pragma once

#define ZQ_CLIENT_HAVE_ENVIRO 0

#include "error.h"
#include "strbuf.h"

#if ZQ_CLIENT_HAVE_ENVIRO

#include "enviro.h"
typedef Enviro ClientEnviro;
typedef HostEnv ClientHostEnv;

#else

#include <deque>

// Settings from the environment and from the file named by ZQCONFIG, found
// in a directory or its nearest parent that has one; a file value replaces
// the environment's. Each answer is cached for the life of the object.
class ClientEnviro {
public:
  ClientEnviro() {}
  ClientEnviro(const ClientEnviro &) = delete;
  ClientEnviro &operator=(const ClientEnviro &) = delete;

  // The value, or null when unset or empty.
  char *Get(const char *var);
  void Update(const char *var, const char *value);
  // Loads the configuration file found from cwd upward; none is no error.
  void Config(const StrPtr &cwd);
  // No settings store can be written here: always "Can't set registry on UNIX.".
  void Set(const char *var, const char *value, Error *e);
  void BeServer() {}

private:
  struct Item {
    StrBuf name;
    StrBuf value;
  };
  Item *Find(const char *var, int lookup);

  std::deque<Item> items;  // a deque: answers point into items
};

// Host facts that serve as defaults.
class ClientHostEnv {
public:
  // PWD when set, else the working directory. Always 1.
  int GetCwd(StrBuf &out);
  // The host name; 0 on failure.
  int GetHost(StrBuf &out);
  // USER when set, else the login name of the real user id; 0 when neither.
  int GetUser(StrBuf &out);
  int GetUid(int &out);
};

struct ErrClientEnviro {
  static const ErrorId NoUnixReg;  // "Can't set registry on UNIX."
};

#endif
