// Settings of the programs (ZQPORT, ZQUSER, ...) from the environment, the
// configuration file named by ZQCONFIG and explicit updates; and the host
// facts callers use as their defaults. Enviro keeps no defaults: a caller
// applies its own when a setting is unset.
#pragma once

#include "error.h"
#include "strbuf.h"

struct ErrEnviro {
  static const ErrorId NoUnixReg;  // "Can't set registry on UNIX."
  static const ErrorId
      HidesVar;  // "Warning: environment variable hides registry definition of %1."
  static const ErrorId NoZQConfig;    // "Can't save in config if ZQCONFIG not set."
  static const ErrorId ConfigUnsafe;  // a configuration file skipped as unsafe
};

class EnviroTable;
struct EnviroItem;

// Item types.
enum {
  ENV_NEW = 0,     // not looked up yet
  ENV_UNSET = 1,   // looked up; not in the environment
  ENV_UPDATE = 2,  // set by Update
  ENV_ENVIRON = 3,
  ENV_CONFIG = 4,
  // 5, 6, 7: from a system registry; none exists here.
};

class Enviro {
 public:
  Enviro();
  ~Enviro();
  Enviro(const Enviro &) = delete;
  Enviro &operator=(const Enviro &) = delete;

  // The value, or null when unset or empty. Looked up once and cached for
  // the life of the object.
  const char *Get(const char *var);
  int GetType(const char *var);
  void Update(const char *var, const char *value);

  // Reads the file named by ZQCONFIG found in `cwd` or its nearest parent
  // holding one; its entries replace what was known. A file not owned by
  // the user or root, or writable by others, is skipped with a warning on
  // the error log.
  void Config(const StrPtr &cwd);

  // Prints every known setting that has a value (see Print).
  void List();
  // Prints "var=value" with its origin; a password is shown masked.
  void Print(const char *var);

  // There is no registry here: always adds NoUnixReg.
  void Set(const char *var, const char *value, Error *e);
  void Save(const char **vars, Error *e);
  // Writes `vars` (null-terminated list) into the ZQCONFIG file in `cwd`.
  // A file holding a password is created readable by the owner only.
  void SaveConfig(const char **vars, Error *e, const StrPtr &cwd);

  void BeServer() {}
  void BeService(const StrPtr *) {}
  void Reload() {}

  // The known setting names, in listing order, ended by null.
  static const char *const *KnownNames();

 private:
  EnviroItem *GetItem(const char *var);
  EnviroItem *Find(const char *var);
  // Whether the opened configuration file may be trusted.
  static int Trusted(int fd, const StrPtr &path);

  EnviroTable *table;
};

extern Enviro enviro;

// Host facts.
class HostEnv {
 public:
  // The host name (at most 64 bytes); false on failure.
  static bool GetHost(StrBuf &out);
  // $PWD if set, else the working directory; always true.
  static bool GetCwd(StrBuf &out);
  // $USER if set, else the login name of the real user id.
  static bool GetUser(StrBuf &out);
  // The user id of the password entry of the real user id.
  static bool GetUid(int &out);
};
