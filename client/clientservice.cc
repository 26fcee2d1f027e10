// The client's side of the server's "client-" calls: the function table a Client registers, the
// file handles, and the file type codes.

#include "clientservice.h"

#include <cstring>
#include <typeinfo>

#include "charclass.h"
#include "client.h"
#include "clientmerge.h"
#include "clientmsg.h"
#include "clientuser.h"
#include "md5.h"
#include "strdict.h"
#include "zqtag.h"

ClientFile::~ClientFile() {
  delete file;
  delete indirectFile;
}

FileSysType ClientLookupType(const StrPtr *type) {
  if (!type || !type->Length()) return FST_TEXT;
  int d0 = HexDigitValue((*type)[0]);
  int d1 = type->Length() > 1 ? HexDigitValue((*type)[1]) : 0;
  if (d0 < 0) return FST_BINARY;

  FileSysType t;
  switch (d0 & ~2) {
    case 0x0:
      t = FST_TEXT;
      break;
    case 0x4:
      t = FST_SYMLINK;
      break;
    case 0x5:
      t = FST_RESOURCE;
      break;
    case 0x8:
      t = FST_UNICODE;
      break;
    case 0x9:
      t = FST_TEXT | FST_L_LF;
      break;
    case 0xC:
      t = FST_APPLEFILE;
      break;
    case 0xD:
      t = FST_APPLEDOUBLE;
      break;
    default:
      t = FST_BINARY;
      break;
  }
  if (d0 & 2) t |= FST_M_EXEC;
  // The line-end field is a bit field: OR, so that "9" (LF) and a second
  // digit combine instead of carrying into the next mode.
  if (d1 >= 1 && d1 <= 4) t |= d1 << 12;
  return t;
}

void ClientCryptoAnswer(const StrPtr &token, const StrPtr &password, StrBuf *out) {
  out->Clear();
  if (!password.Length()) return;
  StrBuf secret;
  if (password.Length() == 32) {
    secret.Set(password);
  } else {
    MD5 m;
    m.Update(password);
    m.Final(secret);
  }
  MD5 m;
  m.Update(token);
  m.Update(secret);
  m.Final(*out);
}

namespace {

Client *AsClient(Rpc *rpc) {
  return static_cast<Client *>(rpc);
}

int IsSymlinkType(const StrPtr *type) {
  return (ClientLookupType(type) & FST_MASK) == FST_SYMLINK;
}

// A file of a symlink type is the link itself; any other is what it leads to.
int FollowUnlessLink(const StrPtr *type) {
  return IsSymlinkType(type) ? 0 : PathGuard::kFollowLast;
}

// Our own text and binary files, whose calls go through a held directory
// (FileSys::SetAt); a ClientUser's own file objects go by name.
int IsPlainFile(FileSys *f) {
  int base = f->GetType() & FST_MASK;
  return (base == FST_TEXT || base == FST_BINARY || base == FST_UNICODE) &&
         (typeid(*f) == typeid(FileIOBinary) || typeid(*f) == typeid(FileIOBuffer));
}

// A file object from the current ClientUser, named by path.
FileSys *MakeFile(Client *c, const StrPtr &path, FileSysType t) {
  FileSys *f = c->GetUi()->File(t);
  if (!f) f = FileSys::Create(t);
  f->Set(path);
  return f;
}

// Records a failure under a handle name, installing a failed entry when
// the name has none, so that a later client-Ack declines.
void MarkFailed(Client *c, const StrPtr *handle) {
  Handlers *h = c->GetHandlers();
  Handler *entry = h->Find(handle);
  if (entry && entry->lc) {
    entry->lc->SetError();
    return;
  }
  if (entry) {
    entry->anyError++;
    return;
  }
  Error ie;
  LastChance *lc = new LastChance;
  lc->SetError();
  h->Install(handle, lc, &ie);
  delete lc;  // leaves the failure behind in its entry
  c->OutputError(&ie);
}

// The handle's object when it is of type T; else null with e set.
template <class T>
T *GetHandle(Client *c, const StrPtr *handle, Error *e) {
  LastChance *lc = c->GetHandlers()->Get(handle, e);
  if (e->Test()) return nullptr;
  T *t = dynamic_cast<T *>(lc);
  if (!t) e->Set(ErrHandler::NoSuch) << *handle;
  return t;
}

// Puts obj under the handle name; when that fails, obj is gone and e set.
bool InstallHandle(Client *c, const StrPtr *handle, LastChance *obj, Error *e) {
  c->GetHandlers()->Install(handle, obj, e);
  if (e->Test()) delete obj;
  return !e->Test();
}

// The object a write call names, with the call's data; null when there is
// nothing to do, for an object that failed before takes no more writes.
template <class T>
T *WriteTarget(Client *c, StrPtr **data, Error *e) {
  StrPtr *handle = c->GetVar(ZQTag::v_handle, e);
  *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return nullptr;
  T *t = GetHandle<T>(c, handle, e);
  return e->Test() || t->IsError() ? nullptr : t;
}

// Reports the outcome of a step on a handle's object; a failure stays with
// the object, so that its close declines.
void Report(Client *c, LastChance *obj, Error *fe) {
  if (fe->Test()) obj->SetError();
  c->OutputError(fe);
}

// Opening and writing files

// Opens the workspace file of a client-OpenFile for write, its path
// checked or its directory held (dir, leaf).
void OpenForWrite(Client *c, ClientFile *cf, const StrPtr &path, DirRef dir, const StrPtr &leaf,
                  Error *fe) {
  StrPtr *time = c->GetVar(ZQTag::v_time);
  StrPtr *noclobber = c->GetVar(ZQTag::v_noclobber);
  StrPtr *perms = c->GetVar(ZQTag::v_perms);
  FileSysType t = cf->file->GetType();
  int indirect = path != "-" && cf->file->DoIndirectWrites();
  // What is in the way matters only to a noclobber write, or when the file
  // may not go beside its name: a held directory exists already. Unlooked
  // at, whatever is there is replaced, as by name for a path not allowed.
  int st = !dir || noclobber || !indirect ? cf->file->Stat() : 0;
  if (dir && (st & FSF_EXISTS) && (st & FSF_SPECIAL)) {
    // Not a plain file in the way: it goes by name.
    dir.reset();
    cf->file->Set(path);
    if (!c->CheckPath(path, 0, fe)) return;
    st = cf->file->Stat();
  }
  int exists = st & (FSF_EXISTS | FSF_SYMLINK);
  if (noclobber && (st & FSF_WRITEABLE)) {
    fe->Set(ErrClient::Clobber) << path;
    return;
  }
  c->SweepTemps(path, dir);
  if (!exists && !dir) {
    FileSys::MkDir(path, fe);
    if (fe->Test()) {
      fe->Set(ErrClient::MkDir) << path;
      return;
    }
  }
  if (!dir && exists && (st & FSF_SPECIAL) && !(st & FSF_DIRECTORY) && c->IsAllowedPath(path)) {
    // A FIFO or device the user named for the output (/dev/null,
    // /dev/stdout), itself or through a link, is written as it is:
    // never replaced by a file.
    cf->file->SetStream(2);
  } else if (indirect || (path != "-" && (st & FSF_SYMLINK))) {
    // The real name only ever holds a whole file, in its final mode: a
    // writer killed on the way leaves a temporary beside it, for the
    // next one to remove. A link in the way is replaced, never
    // written through.
    cf->indirectFile = cf->file;
    cf->file = MakeFile(c, path, t);
    if (dir && !IsPlainFile(cf->file) && !c->CheckPath(path, 0, fe)) return;
    if (dir) cf->file->SetAt(path, dir, leaf);
    cf->file->MakeWorkspaceTemp(path.Text());
    cf->file->SetDeleteOnClose();
  } else if (!exists) {
    cf->file->SetDeleteOnClose();
  } else {
    Error ig;
    cf->file->Chmod(FPM_RW, &ig);
  }
  if (perms) cf->file->Perms(*perms == "rw" ? FPM_RW : FPM_RO);
  if (time) cf->file->ModTime(time);
  cf->file->Open(FOM_WRITE, fe);
}

void clientOpenFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *path = c->GetVar(ZQTag::v_path, e);
  StrPtr *handle = c->GetVar(ZQTag::v_handle, e);
  StrPtr *func = c->GetVar(ZQTag::v_func, e);
  if (e->Test()) return;
  StrPtr *type = c->GetVar(ZQTag::v_type);
  StrPtr *diffFlags = c->GetVar(ZQTag::v_diffFlags);
  FileSysType t = ClientLookupType(type);

  ClientFile *cf = new ClientFile;
  cf->file = MakeFile(c, *path, t);
  if (!InstallHandle(c, handle, cf, e)) return;

  Error fe;
  if (*func == ZQTag::c_OpenDiff) {
    // The workspace file is only read, by the diff.
    if (c->CheckPath(*path, FollowUnlessLink(type), &fe)) {
      cf->isDiff = 1;
      cf->file->SetDeleteOnClose();
      cf->diffName.Set(path);
      if (diffFlags) cf->diffFlags.Set(diffFlags);
      cf->file->MakeGlobalTemp();
      cf->file->Open(FOM_WRITE, &fe);
    }
  } else {
    // Plain files are written through their directory held open: no
    // lookup of the way to it, each file. Other kinds go by name.
    StrBuf leaf;
    DirRef dir;
    if (IsPlainFile(cf->file)) dir = c->HeldDir(*path, &leaf);
    if (dir) cf->file->SetAt(*path, dir, leaf);
    if (dir || c->CheckPath(*path, 0, &fe)) OpenForWrite(c, cf, *path, dir, leaf, &fe);
  }
  Report(c, cf, &fe);
}

void clientWriteFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data;
  ClientFile *cf = WriteTarget<ClientFile>(c, &data, e);
  if (!cf) return;
  Error fe;
  cf->file->Write(data, &fe);
  Report(c, cf, &fe);
}

void clientCloseFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *handle = c->GetVar(ZQTag::v_handle, e);
  if (e->Test()) return;
  StrPtr *commit = c->GetVar(ZQTag::v_commit);
  ClientFile *cf = GetHandle<ClientFile>(c, handle, e);
  if (e->Test()) return;

  Error fe, ig;
  int failedBefore = cf->IsError();
  cf->file->Close(failedBefore ? &ig : &fe);
  if (fe.Test()) cf->SetError();

  if (!failedBefore && !fe.Test()) {
    if (cf->isDiff) {
      FileSys *ws = MakeFile(c, cf->diffName, cf->file->GetType());
      c->GetUi()->Diff(cf->file, ws, 0, cf->diffFlags.Text(), &fe);
      delete ws;
    } else if (commit) {
      if (cf->indirectFile) {
        cf->file->Rename(cf->indirectFile, &fe);
        if (fe.Test())
          cf->SetError();
        else
          cf->file->ClearDeleteOnClose();
      } else {
        cf->file->ClearDeleteOnClose();
      }
    }
  }
  c->OutputError(&fe);
  delete cf;
}

// Changing files in place

void clientDeleteFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *path = c->GetVar(ZQTag::v_path, e);
  if (e->Test()) return;
  StrPtr *type = c->GetVar(ZQTag::v_type);
  StrPtr *noclobber = c->GetVar(ZQTag::v_noclobber);
  StrPtr *handle = c->GetVar(ZQTag::v_handle);
  StrPtr *rmdir = c->GetVar(ZQTag::v_rmdir);

  FileSys *f = MakeFile(c, *path, ClientLookupType(type));
  Error fe;
  if (c->CheckPath(*path, 0, &fe)) {
    int st = f->Stat();
    if (noclobber && handle && (st & FSF_WRITEABLE)) {
      fe.Set(ErrClient::Clobber) << path;
    } else if (st & (FSF_EXISTS | FSF_SYMLINK)) {
      // Only a file that is already gone is no failure: the server drops
      // its record of a file it believes deleted.
      f->Unlink(&fe);
      if (fe.Test() && !(f->Stat() & (FSF_EXISTS | FSF_SYMLINK))) fe.Clear();
    }
    if (!fe.Test() && rmdir) c->RmDir(*path);
  }
  if (fe.Test() && handle) MarkFailed(c, handle);
  c->OutputError(&fe);
  delete f;
}

void clientChmodFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *path = c->GetVar(ZQTag::v_path, e);
  StrPtr *perms = c->GetVar(ZQTag::v_perms, e);
  if (e->Test()) return;
  StrPtr *type = c->GetVar(ZQTag::v_type);
  StrPtr *time = c->GetVar(ZQTag::v_time);

  FileSys *f = MakeFile(c, *path, ClientLookupType(type));
  Error fe;
  if (c->CheckPath(*path, FollowUnlessLink(type), &fe)) {
    f->Chmod(perms->Text(), &fe);
    FileIO *fio = dynamic_cast<FileIO *>(f);
    if (time && fio && !fe.Test()) fio->ChmodTime(time->Atoi(), &fe);
  }
  c->OutputError(&fe);
  delete f;
}

// Checking and reading files

struct FileKind {
  int kind;
  const char *name;
  const char *fallback;
  int lowest;  // the lowest xfiles level that accepts the kind; -1 none
  int below;
  int atOrAbove;
};

// Actions: 0 accept, 1 assume the fallback, 2 use the fallback instead,
// 3 refuse.
const FileKind kKinds[] = {
    {FST_TEXT, "text", "text", 0, 0, 0},
    {FST_TEXT | FST_M_EXEC, "xtext", "text", 0, 2, 0},
    {FST_BINARY, "binary", "binary", 0, 0, 0},
    {FST_BINARY | FST_M_EXEC, "xbinary", "binary", 0, 2, 0},
    {FST_APPLEDOUBLE, "apple", "binary", 4, 2, 0},
    {FST_BINARY | FST_C_COMPRESSED, "ubinary", "binary", 3, 2, 0},
    {FST_SYMLINK, "symlink", nullptr, 1, 3, 0},
    {FST_RESOURCE, "resource", nullptr, 2, 3, 0},
    {FST_SPECIAL, "special", nullptr, -1, 3, 3},
    {FST_DIRECTORY, "directory", nullptr, -1, 3, 3},
    {FST_MISSING, "missing", "text", -1, 1, 1},
    {FST_CANTTELL, "unreadable", "text", -1, 1, 1},
    {FST_EMPTY, "empty", "text", -1, 1, 1},
};

// "same" when f's content has that digest, else `status`.
const char *CompareDigest(FileSys *f, const StrPtr &digest, const char *status) {
  StrBuf mine;
  Error de;
  f->Digest(&mine, &de);
  return !de.Test() && mine.Length() && !mine.CCompare(digest) ? "same" : status;
}

// A check's answer may wait for its digest on another thread when it is
// the plain copy of the call (no positional values, no settings added).
int CanCheckAhead(Client *c) {
  StrPtr *server2 = c->GetProtocol(ZQTag::p_server2);
  return server2 && server2->Atoi() > 5 && !c->GetArgc();
}

void clientCheckFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *path = c->GetVar(ZQTag::v_path, e);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  if (e->Test()) return;
  StrPtr *type = c->GetVar(ZQTag::v_type);
  StrPtr *forceType = c->GetVar(ZQTag::v_forceType);
  StrPtr *digest = c->GetVar(ZQTag::v_digest);

  Error fe;
  if (type) {
    FileSys *f = MakeFile(c, *path, ClientLookupType(type));
    // A plain file is read through its directory held open; one that is a
    // link, or not below a held directory, is checked by name.
    int st = 0;
    DirRef dir;
    StrBuf leaf;
    if (IsPlainFile(f)) dir = c->HeldDir(*path, &leaf, 0);
    if (dir && digest && CanCheckAhead(c)) {
      f->SetAt(*path, dir, leaf);
      c->Ahead()->Check(f, *path, *type, *digest, *confirm);
      return;
    }
    // This answer goes after those kept back.
    if (c->Ahead()->Pending()) c->Ahead()->Drain();
    if (dir) {
      f->SetAt(*path, dir, leaf);
      st = f->Stat();
      if (st & FSF_SYMLINK) dir.reset();
    }
    const char *status = (st & (FSF_EXISTS | FSF_SYMLINK)) ? "exists" : "missing";
    if (!dir)
      status = ClientCheckByName(c, f, *path, *type, digest);
    else if (digest && *status == 'e')
      status = CompareDigest(f, *digest, status);
    delete f;
    if (!status) return;
    c->SetVar(ZQTag::v_status, status);
    c->Confirm(confirm);
    return;
  }

  if (c->Ahead()->Pending()) c->Ahead()->Drain();
  if (!c->CheckPath(*path, 0, &fe)) {
    c->OutputError(&fe);
    return;
  }
  FileSys *f = MakeFile(c, *path, FST_BINARY);
  FileSysType kind = f->CheckType();
  delete f;
  const FileKind *k = &kKinds[0];
  for (const FileKind &r : kKinds)
    if (r.kind == kind) k = &r;

  StrPtr *xfilesVar = c->GetProtocol(ZQTag::p_xfiles);
  int xfiles = xfilesVar ? xfilesVar->Atoi() : -1;
  int action = k->lowest < 0 || xfiles >= k->lowest ? k->atOrAbove : k->below;

  StrBuf chosen, line;
  switch (action) {
    case 0:
      chosen.Set(forceType ? forceType->Text() : k->name);
      break;
    case 1:
      chosen.Set(forceType ? forceType->Text() : k->fallback);
      line << *path << " - " << k->name << ", assuming " << chosen << ".";
      break;
    case 2:
      chosen.Set(k->fallback);
      line << *path << " - using " << k->fallback << " instead of " << k->name;
      break;
    default:
      line << *path << " - " << k->name << " file can't be added.";
      c->GetUi()->OutputInfo('0', line.Text());
      c->SetError();
      return;
  }
  if (line.Length()) c->GetUi()->OutputInfo('0', line.Text());
  c->SetVar(ZQTag::v_type, chosen);
  c->SetVar(ZQTag::v_status, "exists");
  c->Confirm(confirm);
}

void clientSendFile(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *path = c->GetVar(ZQTag::v_path, e);
  StrPtr *handle = c->GetVar(ZQTag::v_handle, e);
  StrPtr *open = c->GetVar(ZQTag::v_open, e);
  StrPtr *write = c->GetVar(ZQTag::v_write, e);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  StrPtr *decline = c->GetVar(ZQTag::v_decline, e);
  if (e->Test()) return;
  StrPtr *type = c->GetVar(ZQTag::v_type);
  StrPtr *perms = c->GetVar(ZQTag::v_perms);

  FileSys *f = MakeFile(c, *path, ClientLookupType(type));
  Error fe;
  int ok = c->CheckPath(*path, FollowUnlessLink(type), &fe);
  if (ok) {
    int t = f->StatModTime();
    if (t) c->SetVar(ZQTag::v_time, t);
  }
  c->Confirm(open);

  if (ok) {
    f->Open(FOM_READ, &fe);
    char buf[4096];
    while (!fe.Test() && !c->Dropped()) {
      int n = f->Read(buf, sizeof buf, &fe);
      if (n <= 0 || fe.Test()) break;
      c->SetVar(ZQTag::v_data, StrRef(buf, n));
      c->SetVar(ZQTag::v_handle, handle);
      c->Invoke(write->Text());
    }
    Error ce;
    f->Close(fe.Test() ? &ce : &fe);
    if (perms && !fe.Test()) f->Chmod(perms->Text(), &fe);
  }
  c->Confirm(fe.Test() ? decline : confirm);
  c->OutputError(&fe);
  delete f;
}

void clientScanDir(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *dir = c->GetVar(ZQTag::v_dir, e);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  if (e->Test()) return;

  Error fe;
  StrArray *names = nullptr;
  if (c->CheckPath(*dir, PathGuard::kFollowLast | PathGuard::kRootToo, &fe)) {
    FileSys *d = FileSys::Create(FST_BINARY);
    d->Set(*dir);
    names = d->ScanDir(&fe);
    delete d;
  }
  if (names) {
    names->Sort(0);
    for (int i = 0; i < names->Count(); i++) {
      StrBuf *name = names->Get(i);
      // A writer's temporary is no workspace file.
      if (FileSys::IsTempFileName(name->Text())) continue;
      StrBuf p(*dir);
      if (!p.Length() || p[p.Length() - 1] != '/') p.Append("/");
      p.Append(name);
      FileSys *ent = FileSys::Create(FST_BINARY);
      ent->Set(p);
      int st = ent->Stat();
      delete ent;
      if (st & FSF_DIRECTORY)
        c->SetVar(ZQTag::v_dir, name);
      else if (st & FSF_EXISTS)
        c->SetVar(ZQTag::v_file, name);
    }
    delete names;
  }
  c->OutputError(&fe);
  c->Confirm(confirm);
}

// Merges

void clientOpenMerge(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *path = c->GetVar(ZQTag::v_path, e);
  StrPtr *handle = c->GetVar(ZQTag::v_handle, e);
  StrPtr *func = c->GetVar(ZQTag::v_func, e);
  if (e->Test()) return;
  StrPtr *type = c->GetVar(ZQTag::v_type);

  MergeType mt = *func == ZQTag::c_OpenMerge2 ? CMT_TWOWAY
                 : c->GetVar(ZQTag::v_noBase) ? CMT_NOBASE
                                              : CMT_THREEWAY;
  ClientMerge *m = c->GetMerger()->Create(ClientLookupType(type), mt);
  if (!m) {
    MarkFailed(c, handle);
    return;
  }
  if (c->GetVar(ZQTag::v_showAll)) m->SetShowAll();
  if (!InstallHandle(c, handle, m, e)) return;
  m->SetUi(c->GetUi());
  m->SetNames(c->GetVar(ZQTag::v_baseName), c->GetVar(ZQTag::v_theirName),
              c->GetVar(ZQTag::v_yourName));

  Error fe;
  if (c->CheckPath(*path, PathGuard::kFollowLast, &fe)) {
    c->SweepTemps(*path);
    m->Open(path, &fe);
  }
  Report(c, m, &fe);
}

void clientWriteMerge(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data;
  ClientMerge *m = WriteTarget<ClientMerge>(c, &data, e);
  if (!m) return;
  Error fe;
  m->Write(data, c->GetVar(ZQTag::v_bits), &fe);
  Report(c, m, &fe);
}

void clientCloseMerge(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *handle = c->GetVar(ZQTag::v_handle, e);
  if (e->Test()) return;
  StrPtr *mergeConfirm = c->GetVar(ZQTag::v_mergeConfirm);
  StrPtr *mergeDecline = c->GetVar(ZQTag::v_mergeDecline);
  StrPtr *mergePerms = c->GetVar(ZQTag::v_mergePerms);
  StrPtr *mergeAuto = c->GetVar(ZQTag::v_mergeAuto);
  ClientMerge *m = GetHandle<ClientMerge>(c, handle, e);
  if (e->Test()) return;

  Error fe;
  m->Close(&fe);
  if (fe.Test()) m->SetError();

  StrPtr *answer = nullptr;
  const char *how = nullptr;
  if (m->IsError()) {
    answer = mergeDecline;
  } else if (mergeConfirm) {
    if (mergePerms) m->Chmod("rw", &fe);
    m->SetUi(c->GetUi());
    MergeStatus st = CMS_SKIP;
    if (!fe.Test()) {
      if (mergeAuto && *mergeAuto == "safe")
        st = m->AutoResolve(CMF_SAFE);
      else if (mergeAuto && *mergeAuto == "force")
        st = m->AutoResolve(CMF_FORCE);
      else if (mergeAuto && *mergeAuto == "auto")
        st = m->AutoResolve(CMF_AUTO);
      else
        st = m->Resolve(c->GetUi(), &fe);
    }
    StrPtr *server2 = c->GetProtocol(ZQTag::p_server2);
    if (st == CMS_EDIT && (!server2 || server2->Atoi() < 11)) st = CMS_MERGED;

    static const char *const kHow[] = {nullptr, nullptr, "merged", "edit", "theirs", "yours"};
    if (st == CMS_QUIT || st == CMS_SKIP) {
      answer = mergeDecline;
    } else {
      answer = mergeConfirm;
      how = kHow[st];
    }
    m->Select(st, &fe);
    if (mergePerms) m->Chmod(mergePerms->Text(), &fe);
    if (fe.Test()) {
      answer = mergeDecline;
      how = nullptr;
    }
  }

  if (fe.Test()) m->SetError();
  // Done with the handle before answering: a server may slip further calls
  // in while the answer goes out, one of them closing this handle again.
  delete m;
  if (answer) {
    if (how) c->SetVar(ZQTag::v_mergeHow, how);
    c->Confirm(answer);
  }
  c->OutputError(&fe);
}

// Forms and prompts

void clientEditData(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm);
  StrPtr *decline = c->GetVar(ZQTag::v_decline);
  StrPtr *compare = c->GetVar(ZQTag::v_compare);

  // Forms may hold a new password: a private temporary, made exclusively.
  FileSys *f = FileSys::Create(FST_TEXT);
  f->SetDeleteOnClose();
  f->MakeGlobalTemp();
  f->Perms(confirm ? FPM_RW : FPM_RO);

  Error fe;
  StrBuf text;
  f->Open(FOM_WRITE, &fe);
  if (!fe.Test()) f->Write(data, &fe);
  Error ce;
  f->Close(fe.Test() ? &ce : &fe);
  c->GetUi()->Edit(f, &fe);
  if (!fe.Test()) {
    f->Open(FOM_READ, &fe);
    if (!fe.Test()) f->ReadWhole(&text, &fe);
    f->Close(fe.Test() ? &ce : &fe);
  }
  f->Unlink();

  StrPtr *answer = fe.Test() ? decline : confirm;
  if (answer) {
    if (compare) c->SetVar(ZQTag::v_compare, text == *data ? "same" : "diff");
    c->SetVar(ZQTag::v_data, text);
    c->Confirm(answer);
  }
  c->OutputError(&fe);
  delete f;
}

void clientInputData(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  if (e->Test()) return;
  StrBuf buf;
  Error fe;
  c->GetUi()->InputData(&buf, &fe);
  c->SetVar(ZQTag::v_data, buf);
  c->Confirm(confirm);
  c->OutputError(&fe);
}

void clientPrompt(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  if (e->Test()) return;
  StrBuf answer;
  c->GetUi()->Prompt(*data, answer, c->GetVar(ZQTag::v_noecho) != nullptr, e);
  if (e->Test()) return;
  if (c->GetVar(ZQTag::v_digest) && answer.Length()) {
    MD5 m;
    m.Update(answer);
    m.Final(answer);
  }
  c->SetVar(ZQTag::v_data, answer);
  c->Confirm(confirm);
}

void clientErrorPause(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  c->GetUi()->ErrorPause(data->Text(), e);
}

// Output

void clientHandleError(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  Error err;
  err.UnMarshall(*data);
  // Warnings and information are not failures of the command.
  if (err.IsError()) c->SetError();
  c->GetUi()->HandleError(&err);
}

void clientOutputError(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  if (!c->GetVar(ZQTag::v_warning)) c->SetError();
  c->GetUi()->OutputError(data->Text());
}

void clientOutputInfo(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  StrPtr *level = c->GetVar(ZQTag::v_level);
  c->GetUi()->OutputInfo(level && level->Length() ? (*level)[0] : '0', data->Text());
}

void clientOutputText(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  c->GetUi()->OutputText(data->Text(), data->Length());
}

void clientOutputBinary(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  c->GetUi()->OutputBinary(data->Text(), data->Length());
}

void clientFstatInfo(Rpc *rpc, Error *) {
  Client *c = AsClient(rpc);
  c->GetUi()->OutputStat(c);
}

// Answers and the password

void clientAck(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  if (e->Test()) return;
  StrPtr *decline = c->GetVar(ZQTag::v_decline);
  StrPtr *handle = c->GetVar(ZQTag::v_handle);

  int failed = 0;
  if (handle) {
    Handler *h = c->GetHandlers()->Find(handle);
    failed = (h && h->lc && h->lc->IsError()) | c->GetHandlers()->AnyErrors(handle);
  }
  StrPtr *answer = failed ? decline : confirm;
  if (answer) c->Confirm(answer);
}

void clientCrypto(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *confirm = c->GetVar(ZQTag::v_confirm, e);
  StrPtr *token = c->GetVar(ZQTag::v_token, e);
  if (e->Test()) return;
  StrBuf answer;
  ClientCryptoAnswer(*token, *c->GetPassword(), &answer);
  StrBuf func(*confirm);
  c->SetVar(ZQTag::v_token, answer);
  c->Invoke(func.Text());
}

void clientSetPassword(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  StrPtr *data = c->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  StrBuf pw(*data);
  c->SetPassword(&pw);
  Error ig;
  c->DefinePassword(pw.Text(), &ig);
}

// As the built-in flush1, in turn after the answers kept back.
void clientFlush1(Rpc *rpc, Error *) {
  Client *c = AsClient(rpc);
  if (!c->Ahead()->Pending() || c->GetArgc()) {
    c->Ahead()->Drain();
    c->CopyVars();
    c->Invoke(ZQTag::f_flush2);
    return;
  }
  c->Ahead()->Answer(ZQTag::f_flush2);
}

void clientFatalError(Rpc *rpc, Error *e) {
  Client *c = AsClient(rpc);
  e->Set(ErrClient::Fatal);
  c->SetError();
  c->GetUi()->HandleError(e);
  // What the server sends after this belongs to the failed command; it
  // must not be taken for the next one's. The server is told the command
  // is over (release2) before the line goes.
  c->GotReleased();
  c->ReleaseFinal();
  c->Disconnect();
}

}  // namespace

const char *ClientCheckByName(Client *c, FileSys *f, const StrPtr &path, const StrPtr &type,
                              const StrPtr *digest) {
  Error fe;
  f->Set(path);
  if (!c->CheckPath(path, FollowUnlessLink(&type), &fe)) {
    c->OutputError(&fe);
    return nullptr;
  }
  int st = f->Stat();
  const char *status = (st & (FSF_EXISTS | FSF_SYMLINK)) ? "exists" : "missing";
  if (digest && *status == 'e') status = CompareDigest(f, *digest, status);
  return status;
}

const RpcDispatch clientDispatch[] = {
    {ZQTag::c_OpenFile, clientOpenFile},
    {ZQTag::c_OpenDiff, clientOpenFile},
    {ZQTag::c_WriteFile, clientWriteFile},
    {ZQTag::c_WriteDiff, clientWriteFile},
    {ZQTag::c_CloseFile, clientCloseFile},
    {ZQTag::c_CloseDiff, clientCloseFile},
    {ZQTag::c_DeleteFile, clientDeleteFile},
    {ZQTag::c_ChmodFile, clientChmodFile},
    {ZQTag::c_CheckFile, clientCheckFile},
    {ZQTag::c_OpenMerge2, clientOpenMerge},
    {ZQTag::c_OpenMerge3, clientOpenMerge},
    {ZQTag::c_WriteMerge, clientWriteMerge},
    {ZQTag::c_CloseMerge, clientCloseMerge},
    {ZQTag::c_SendFile, clientSendFile},
    {ZQTag::c_EditData, clientEditData},
    {ZQTag::c_InputData, clientInputData},
    {ZQTag::c_ScanDir, clientScanDir},
    {ZQTag::c_Prompt, clientPrompt},
    {ZQTag::c_ErrorPause, clientErrorPause},
    {ZQTag::c_HandleError, clientHandleError},
    {ZQTag::c_OutputError, clientOutputError},
    {ZQTag::c_OutputInfo, clientOutputInfo},
    {ZQTag::c_OutputData, clientOutputInfo},
    {ZQTag::c_OutputText, clientOutputText},
    {ZQTag::c_OutputBinary, clientOutputBinary},
    {ZQTag::c_FstatInfo, clientFstatInfo},
    {ZQTag::c_Ack, clientAck},
    {ZQTag::c_Crypto, clientCrypto},
    {ZQTag::c_SetPassword, clientSetPassword},
    {ZQTag::f_flush1, clientFlush1},
    {ZQTag::f_errorHandler, clientFatalError},
    {nullptr, nullptr},
};
