// Settings of the programs (ZQPORT, ZQUSER, ...) from the environment, the configuration file named
// by ZQCONFIG and explicit updates; and the host facts callers use as their defaults.

#include "enviro.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filesys.h"
#include "pathsys.h"
#include "strdict.h"

// Keeps one cached item per setting name and records where its value came from. Lookups go through
// GetItem, which consults the environment only while an item is still ENV_NEW, whereas Update and
// Config write the item directly and so take precedence over the environment. Config needs
// ZQCONFIG to have a value by then, and what it reads replaces earlier values, including those
// from Update. HostEnv is separate and shares no state with the table.
const ErrorId ErrEnviro::NoUnixReg = {ErrorOf(E_WARN, 0, EV_NONE, 1, 0),
                                      "Can't set registry on UNIX."};
const ErrorId ErrEnviro::HidesVar = {
    ErrorOf(E_WARN, 1, EV_NONE, 1, 0),
    "Warning: environment variable hides registry definition of %1."};
const ErrorId ErrEnviro::NoZQConfig = {ErrorOf(E_WARN, 2, EV_NONE, 1, 0),
                                       "Can't save in config if ZQCONFIG not set."};
const ErrorId ErrEnviro::ConfigUnsafe = {
    ErrorOf(E_WARN, 1, EV_NONE, 1, 3),
    "Ignoring configuration file %1: not owned by you or root, or writable by others."};

// The type decides whether the value counts: ENV_NEW means the environment has not been asked yet,
// ENV_UNSET that it had nothing.
struct EnviroItem {
  StrBuf var;
  StrBuf value;
  int type;
};

class EnviroTable {
 public:
  // The array holds untyped pointers to items allocated in Find, so each is cast back for its
  // destructor to run.
  ~EnviroTable() {
    for (int i = 0; i < items.Count(); i++) delete (EnviroItem *)items.Get(i);
  }
  VarArray items;
};

namespace {

// Listing order for List, which stops at the closing null. Get and Update accept other names too.
const char *const kKnown[] = {
    "ZQCONFIG",    "ZQCLIENT",      "ZQDEBUG",    "ZQDIFF",   "ZQEDITOR",    "ZQHOST",
    "ZQJOURNAL",   "ZQLOG",         "ZQMERGE",    "ZQPAGER",  "ZQPORT",      "ZQPASSWD",
    "ZQROOT",      "ZQUSER",        "ZQFTPPORT",  "ZQFTPLOG", "ZQFTPSYSLOG", "ZQFTPPREFIX",
    "ZQFTPCHANGE", "ZQFTPTEMPLATE", "ZQFTPDEBUG", nullptr};

// Settings whose values are never shown.
int IsSecret(const char *var) {
  return !strcmp(var, "ZQPASSWD");
}

}  // namespace

Enviro enviro;

Enviro::Enviro() : table(nullptr) {}

Enviro::~Enviro() {
  delete table;
}

const char *const *Enviro::KnownNames() {
  return kKnown;
}

// Never answers null: an unknown name gets a new ENV_NEW item. Items are allocated singly, so a
// pointer to one stays good while the array grows.
EnviroItem *Enviro::Find(const char *var) {
  if (!table) table = new EnviroTable;
  for (int i = 0; i < table->items.Count(); i++) {
    EnviroItem *it = (EnviroItem *)table->items.Get(i);
    if (it->var == var) return it;
  }
  EnviroItem *it = new EnviroItem;
  it->var.Set(var);
  it->type = ENV_NEW;
  *table->items.New() = it;
  return it;
}

// A miss is cached as ENV_UNSET, so a variable put into the environment after the first lookup is
// not noticed.
EnviroItem *Enviro::GetItem(const char *var) {
  EnviroItem *it = Find(var);
  if (it->type != ENV_NEW) return it;
  const char *v = getenv(var);
  if (v) {
    it->value.Set(v);
    it->type = ENV_ENVIRON;
  } else {
    it->type = ENV_UNSET;
  }
  return it;
}

// The pointer leads into the item's own buffer, so copy the text if Update or Config may run while
// it is in use.
const char *Enviro::Get(const char *var) {
  EnviroItem *it = GetItem(var);
  if (it->type == ENV_UNSET || !it->value.Length()) return nullptr;
  return it->value.Text();
}

int Enviro::GetType(const char *var) {
  return GetItem(var)->type;
}

// A null value is stored as empty but still typed ENV_UPDATE, so Get answers null and the
// environment is not consulted again.
void Enviro::Update(const char *var, const char *value) {
  EnviroItem *it = Find(var);
  it->value.Set(value ? value : "");
  it->type = ENV_UPDATE;
}

// Checks the open descriptor rather than the path, so the file judged is the one Config reads. A
// failing fstat also ends in the warning and 0.
int Enviro::Trusted(int fd, const StrPtr &path) {
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & S_IWOTH))
    return 1;
  // A file planted in a directory someone else controls could point the
  // programs at a server or a command of their choosing.
  Error w;
  w.Set(ErrEnviro::ConfigUnsafe) << path;
  w.Report();
  return 0;
}

// One line of any length: ReadLine hands a long line over in pieces, and
// the tail of a long value must not be taken for a setting of its own.
static int ReadWholeLine(FileSys *f, StrBuf *line, Error *e) {
  StrBuf piece;
  if (!f->ReadLine(&piece, e)) return 0;
  line->Set(piece);
  while (piece.Length() == 4096 && f->ReadLine(&piece, e)) line->Append(&piece);
  return 1;
}

// Tries cwd, then each parent: from /a/b that is /a/b, /a and /. The first file that opens and
// passes Trusted ends the search; an open error is dropped and the climb goes on.
void Enviro::Config(const StrPtr &cwd) {
  const char *name = Get("ZQCONFIG");
  if (!name) return;
  StrBuf config(name);  // the item may change while the file is read

  PathUNIX dir;
  dir.Set(cwd);
  for (;;) {
    PathUNIX path;
    path.SetRootedLocal(&dir, config.Text());
    FileIOBuffer f(0);
    f.Set(path);
    Error e;
    f.Open(FOM_READ, &e);
    if (!e.Test()) {
      if (Trusted(f.GetFd(), path)) {
        StrBuf line;
        while (ReadWholeLine(&f, &line, &e)) {
          const char *eq = strchr(line.Text(), '=');
          if (!eq) continue;
          StrBuf var(StrRef(line.Text(), (int)(eq - line.Text())));
          // Find, not GetItem: the environment's value is about to be replaced, so it need not be
          // fetched.
          EnviroItem *it = Find(var.Text());
          // Counts the bytes after '=', which makes eq[n] the last one. For "A=b\r" the length is
          // 4 and n is 4 - 2 = 2; eq[2] is the CR, so n drops to 1 and the value is "b".
          int n = line.Length() - (int)(eq + 1 - line.Text());
          // A file written with CR LF line ends still gives clean values.
          if (n > 0 && eq[n] == '\r') n--;
          it->value.Set(eq + 1, n);
          it->type = ENV_CONFIG;
        }
        Error e2;
        f.Close(&e2);
        return;
      }
      Error e2;
      f.Close(&e2);
    }
    // An absolute name is the same file in every directory: one try.
    if (config.Text()[0] == '/' || !dir.ToParent(nullptr)) return;
  }
}

void Enviro::List() {
  for (const char *const *v = kKnown; *v; v++)
    if (Get(*v)) Print(*v);
}

void Enviro::Print(const char *var) {
  EnviroItem *it = GetItem(var);
  // Indexed by item type: 3, the environment, has no suffix and 4 shows " (config)". The null
  // entries are never reached, because types below ENV_ENVIRON return first.
  static const char *const suffix[] = {nullptr,     nullptr,     nullptr,  "",
                                       " (config)", " (set -S)", " (set)", " (set -s)"};
  if (it->type < ENV_ENVIRON || it->type > 7) return;
  // The mask has a fixed width, so it does not reveal the length of the value.
  const char *value = IsSecret(var) && it->value.Length() ? "********" : it->value.Text();
  printf("%s=%s%s\n", var, value, suffix[it->type]);
}

void Enviro::Set(const char *, const char *, Error *e) {
  e->Set(ErrEnviro::NoUnixReg);
}

// Set always adds an error, so the loop ends after the first name; if e is already set on entry,
// nothing is tried.
void Enviro::Save(const char **vars, Error *e) {
  for (; vars && *vars && !e->Test(); vars++) {
    const char *v = Get(*vars);
    Set(*vars, v ? v : "", e);
  }
}

void Enviro::SaveConfig(const char **vars, Error *e, const StrPtr &cwd) {
  const char *name = Get("ZQCONFIG");
  if (!name) {
    e->Set(ErrEnviro::NoZQConfig);
    return;
  }
  PathUNIX dir, path;
  dir.Set(cwd);
  // Uses cwd alone, without the climb through parents that Config makes.
  path.SetRootedLocal(&dir, name);
  FileIOBuffer f(0);
  f.Set(path);
  for (const char **v = vars; v && *v; v++)
    if (IsSecret(*v) && Get(*v)) f.SetPrivate();
  f.Open(FOM_WRITE, e);
  if (e->Test()) return;
  for (const char **v = vars; v && *v && !e->Test(); v++) {
    // An unset setting is written as "NAME=", which Config reads back as empty and Get then
    // answers as null.
    const char *value = Get(*v);
    StrBuf line;
    line << *v << "=" << (value ? value : "") << "\n";
    f.Write(&line, e);
  }
  Error e2;
  // A close error reaches the caller only if no write failed before it; otherwise the first error
  // is kept.
  f.Close(e->Test() ? &e2 : e);
}

// HostEnv

bool HostEnv::GetHost(StrBuf &out) {
  char buf[65];
  if (gethostname(buf, 64) < 0) return false;
  // A name cut to 64 bytes may arrive without a terminator, so the extra byte supplies one.
  buf[64] = 0;
  out.Set(buf);
  return true;
}

bool HostEnv::GetCwd(StrBuf &out) {
  const char *pwd = getenv("PWD");
  if (pwd) {
    out.Set(pwd);
    return true;
  }
  char buf[256];
  // On failure, such as a path too long for the buffer, the result is an empty string and the
  // answer is still true.
  if (!getcwd(buf, sizeof buf)) buf[0] = 0;
  out.Set(buf);
  return true;
}

bool HostEnv::GetUser(StrBuf &out) {
  const char *user = getenv("USER");
  if (user) {
    out.Set(user);
    return true;
  }
  struct passwd *pw = getpwuid(getuid());
  if (!pw) return false;
  out.Set(pw->pw_name);
  return true;
}

bool HostEnv::GetUid(int &out) {
  struct passwd *pw = getpwuid(getuid());
  if (!pw) return false;
  out = (int)pw->pw_uid;
  return true;
}
