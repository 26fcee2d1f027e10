// DmClientPath: translation between client syntax (//client/dir/file) and the client machine's
// local paths, kept below the workspace root.

#include <cctype>
#include <cstring>

#include "dbfmt.h"
#include "dmclient.h"
#include "pathsys.h"

#define PATH_ERR(argc) ErrorOf(E_FAILED, argc, 3, 4, 0)

const ErrorId ErrDmClient::NotUnderRoot = {PATH_ERR(2),
                                           "Path '%1' is not under client's root '%2'."};
const ErrorId ErrDmClient::NotUnderClient = {PATH_ERR(2), "Path '%1' is not under client '%2'."};

namespace {

// A canonical rest ("" or "/a/b") that stays below its root: no empty,
// "." or ".." component, nor on VMS a "-" (that syntax's parent
// directory).
int RestStaysUnder(const char *p, int n, int vms) {
  if (!n) return 1;
  if (*p != '/') return 0;
  const char *end = p + n;
  while (p < end) {
    const char *c = ++p;  // past the "/"
    while (p < end && *p != '/') p++;
    int len = (int)(p - c);
    if (!len) return 0;
    if (len == 1 && c[0] == '.') return 0;
    if (len == 2 && c[0] == '.' && c[1] == '.') return 0;
    if (vms && len == 1 && c[0] == '-') return 0;
  }
  return 1;
}

}  // namespace

DmClientPath::DmClientPath(const StrPtr &os, const StrPtr &client, const StrPtr &cwd,
                           const StrPtr &root, Error *e)
    : path(nullptr), vms(os == "vms"), root(root), cwd(cwd) {
  prefix << "//" << client;
  path = PathSys::Create(os, &osError);
  if (!path) *e = osError;
}

DmClientPath::~DmClientPath() {
  delete path;
}

int DmClientPath::IsDoubleSlash(const StrPtr &p) {
  return p.Length() >= 2 && p.Text()[0] == '/' && p.Text()[1] == '/';
}

void DmClientPath::LocalToClient(const StrPtr &local, StrBuf *out, Error *e) {
  if (e->Test()) return;
  if (!path) {
    *e = osError;
    return;
  }
  out->Set(prefix);
  StrBuf l(local);  // the path syntax may be the buffer local refers to
  path->SetRootedLocal(&cwd, l.Text());
  if (!path->AppendUnrootedCanon(&root, out) ||
      !RestStaysUnder(out->Text() + prefix.Length(), out->Length() - prefix.Length(), vms)) {
    e->Set(ErrDmClient::NotUnderRoot) << *path << root;
    out->Clear();
  }
}

void DmClientPath::ClientToLocal(const StrPtr &client, StrBuf *out, Error *e) {
  if (e->Test()) return;
  if (!path) {
    *e = osError;
    return;
  }
  int n = prefix.Length();
  const char *p = client.Text();
  if (client.Length() < n || memcmp(p, prefix.Text(), (size_t)n) != 0 ||
      (client.Length() > n && p[n] != '/')) {
    e->Set(ErrDmClient::NotUnderClient) << client << prefix;
    return;
  }
  const char *rest = p + n;
  int restLen = client.Length() - n;
  if (!RestStaysUnder(rest, restLen, vms)) {
    e->Set(ErrDmClient::NotUnderRoot) << client << root;
    return;
  }
  StrBuf canon(StrRef(restLen ? rest + 1 : rest, restLen ? restLen - 1 : 0));
  // //client alone is the root itself, not the root with a separator.
  if (canon.Length())
    path->SetRootedCanon(&root, canon.Text());
  else
    path->Set(root);
  // A component the local syntax reads as a separator or a parent (a
  // backslash on NT, "::" on the Macintosh, "." before "-" on VMS) must
  // not climb out either:
  // the local result read back below the root stays there.
  StrBuf back;
  if (!path->AppendUnrootedCanon(&root, &back) ||
      !RestStaysUnder(back.Text(), back.Length(), vms)) {
    e->Set(ErrDmClient::NotUnderRoot) << client << root;
    return;
  }
  out->Set(*path);
}

void DmPeerIPv4(const StrPtr &peer, StrBuf *out) {
  static const char mapped[] = "::ffff:";
  const int n = (int)sizeof mapped - 1;
  const char *p = peer.Text();
  int len = peer.Length();
  if (len > n && strchr(p + n, '.') && !strchr(p + n, ':')) {
    int i = 0;
    while (i < n && tolower((unsigned char)p[i]) == mapped[i]) i++;
    if (i == n) {
      out->Set(p + n, len - n);
      return;
    }
  }
  out->Set(peer);
}

void DmCheckNewDomainName(const StrPtr &name, Error *e) {
  if (e->Test()) return;
  if (memchr(name.Text(), '/', (size_t)name.Length())) e->Set(ErrFmt::Slashes) << name;
}
