/*
 * Settings come from a cache of name and value pairs that is filled from the process environment
 * on first lookup and overwritten by a configuration file or by Update. The host queries below
 * keep no state and ask the system each time.
 */
#include "clientenv.h"

#if !ZQ_CLIENT_HAVE_ENVIRO

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "filesys.h"
#include "pathsys.h"

const ErrorId ErrClientEnviro::NoUnixReg = {ErrorOf(E_WARN, 0, EV_NONE, 1, 0),
                                            "Can't set registry on UNIX."};

ClientEnviro::Item *ClientEnviro::Find(const char *var, int lookup) {
  for (auto &i : items)
    if (i.name == var) return &i;
  items.emplace_back();
  Item *i = &items.back();
  i->name.Set(var);
  // Without lookup a new item stays empty, and Get then answers null for it even if the
  // environment has a value.
  if (lookup) {
    const char *v = getenv(var);
    if (v) i->value.Set(v);
  }
  return i;
}

char *ClientEnviro::Get(const char *var) {
  Item *i = Find(var, 1);
  return i->value.Length() ? i->value.Text() : nullptr;
}

void ClientEnviro::Update(const char *var, const char *value) {
  Find(var, 0)->value.Set(value ? value : "");
}

void ClientEnviro::Set(const char *, const char *, Error *e) { e->Set(ErrClientEnviro::NoUnixReg); }

// Tries the directory itself, then each parent, and stops at the first file that opens; its values
// replace cached ones.
void ClientEnviro::Config(const StrPtr &cwd) {
  const char *name = Get("ZQCONFIG");
  if (!name) return;
  StrBuf cfgName(name);

  PathUNIX dir;
  dir.Set(cwd);
  for (;;) {
    StrBuf path(dir);
    if (!path.Length() || path[path.Length() - 1] != '/') path.Append("/");
    path.Append(&cfgName);
    FileSys *f = FileSys::Create(FST_TEXT);
    f->Set(path);
    Error e;
    f->Open(FOM_READ, &e);
    if (!e.Test()) {
      StrBuf line;
      while (f->ReadLine(&line, &e) && !e.Test()) {
        // Splits at the first "=", so "A=b=c" sets A to "b=c"; lines without one are skipped.
        const char *eq = strchr(line.Text(), '=');
        if (!eq) continue;
        StrBuf var(StrRef(line.Text(), (int)(eq - line.Text())));
        Find(var.Text(), 0)->value.Set(eq + 1);
      }
      Error e2;
      f->Close(&e2);
      delete f;
      return;
    }
    delete f;
    if (!dir.ToParent(nullptr) || !dir.Length()) return;
  }
}

int ClientHostEnv::GetCwd(StrBuf &out) {
  const char *pwd = getenv("PWD");
  if (pwd) {
    out.Set(pwd);
    return 1;
  }
  char buf[4096];
  // A failed getcwd still returns 1, with out empty.
  out.Set(getcwd(buf, sizeof buf) ? buf : "");
  return 1;
}

int ClientHostEnv::GetHost(StrBuf &out) {
  char buf[65];
  if (gethostname(buf, 64) < 0) return 0;
  // gethostname need not terminate a truncated name.
  buf[64] = 0;
  out.Set(buf);
  return 1;
}

int ClientHostEnv::GetUser(StrBuf &out) {
  // An empty USER also returns 1, so callers must check the length.
  const char *u = getenv("USER");
  if (u) {
    out.Set(u);
    return 1;
  }
  struct passwd *pw = getpwuid(getuid());
  if (!pw) return 0;
  out.Set(pw->pw_name);
  return 1;
}

int ClientHostEnv::GetUid(int &out) {
  struct passwd *pw = getpwuid(getuid());
  if (!pw) return 0;
  out = (int)pw->pw_uid;
  return 1;
}

#endif
