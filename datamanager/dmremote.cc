// Remote depots: a depot of type remote is another server.

#include "dmremote.h"

#include <cstring>

#include "dbpipemap.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "filesys.h"
#include "zqtag.h"

const ErrorId ErrDmRemote::DbFailed = {ErrorOf(E_FAILED, 1, 0, 6, 0),
                                       "Remote depot '%1' database access failed."};
const ErrorId ErrDmRemote::FileFailed = {ErrorOf(E_FAILED, 1, 0, 6, 0),
                                         "Remote depot '%1' archive access failed."};
const ErrorId ErrDmRemote::TooOld = {
    ErrorOf(E_FAILED, 0, 0, 6, 0),
    "Remote server is too old to support remote access.  Install a new server."};
const ErrorId ErrDmRemote::NoCase = {
    ErrorOf(E_FAILED, 0, 0, 6, 0),
    "Remote depot access is not supported between UNIX and NT prior to 99.2."};
const ErrorId ErrDmRemote::Message = {ErrorOf(E_FAILED, 1, 0, 6, 0), "%1"};
const ErrorId ErrDmRemote::CantCheckin = {ErrorOf(E_FAILED, 1, 0, 6, 0),
                                          "%1 - can't checkin remote file!"};
const ErrorId ErrDmRemote::CantDelete = {ErrorOf(E_FAILED, 1, 0, 6, 0),
                                         "%1 - can't delete remote file!"};
const ErrorId ErrDmRemote::BadRow = {ErrorOf(E_FAILED, 1, 0, 6, 0),
                                     "Remote server sent a row of %1 that does not unpack."};
const ErrorId ErrDmRemote::NotServed = {ErrorOf(E_FAILED, 1, EV_USAGE, 6, 0),
                                        "Remote depot access reads only db.rev; %1 is not served."};
const ErrorId ErrDmRemote::BadKey = {ErrorOf(E_FAILED, 0, EV_USAGE, 6, 0),
                                     "Remote depot access key is not a whole row."};

const ErrorId ErrDmRemote::ExitRefused = {ErrorOf(E_FAILED, 0, 0, 6, 0),
                                          "Remote server asked this server to exit; it does not."};

const ErrorId ErrDmRemote::TooManyRows = {
    ErrorOf(E_FAILED, 1, 0, 6, 0),
    "Remote server sent more rows of %1 in one answer than this server holds."};

const char kDmrUser[] = "remote";

int DmRemote::idleMs = kIdleMs;
long long DmRemote::rowBytes = kRowBytes;

void DmRemote::SetLimits(int idle, long long bytes) {
  idleMs = idle;
  rowBytes = bytes;
}

static const char kDbPipe[] = "rmt-DbPipe";
static const char kFileFetch[] = "rmt-FileFetch";
static const char kDmrDbPipe[] = "dmr-DbPipe";
static const char kDmrFileFetch[] = "dmr-FileFetch";
// Remotes above this protocol level send whole ranges.
static const int kWholeRangesAfter = 7;

// The connection to one remote server: the errors it reported and, while
// a request runs, where its answers go.
class DmRemoteRpc : public Rpc {
 public:
  explicit DmRemoteRpc(RpcService *s) : Rpc(s) {}

  Error remoteError;
  DbRecordArray *result = nullptr;
  const DbRecord *schema = nullptr;
  const char *table = nullptr;
  FileSys *file = nullptr;
  // Bytes of rows in the running request; the limits it keeps to.
  long long bytes = 0;
  long long maxBytes = 0;
  int idleMs = 0;
  // The remote left the request's conversation: the connection is dropped.
  int broken = 0;
};

static void DmrDbPipe(Rpc *r, Error *e) {
  DmRemoteRpc *rpc = static_cast<DmRemoteRpc *>(r);
  StrPtr *data = rpc->GetVar(ZQTag::v_data, e);
  // Rows that no request asked for are dropped.
  if (e->Test() || !rpc->result) return;
  rpc->SetDeadline(rpc->idleMs);
  rpc->bytes += data->Length();
  if (rpc->bytes > rpc->maxBytes) {
    if (!rpc->remoteError.Test()) rpc->remoteError.Set(ErrDmRemote::TooManyRows) << rpc->table;
    rpc->broken = 1;
    rpc->GotReleased();
    return;
  }
  void *rec = rpc->result->New();
  StrRef in(data->Text(), data->Length());
  if (!rpc->schema->Unmarshal(in, rec)) {
    rpc->result->Pop();
    if (!rpc->remoteError.Test()) rpc->remoteError.Set(ErrDmRemote::BadRow) << rpc->table;
  }
}

static void DmrFileFetch(Rpc *r, Error *e) {
  DmRemoteRpc *rpc = static_cast<DmRemoteRpc *>(r);
  StrPtr *data = rpc->GetVar(ZQTag::v_data, e);
  if (e->Test() || !rpc->file || rpc->remoteError.Test()) return;
  rpc->SetDeadline(rpc->idleMs);
  rpc->file->Write(data->Text(), data->Length(), &rpc->remoteError);
}

static void DmrOutputError(Rpc *r, Error *) {
  DmRemoteRpc *rpc = static_cast<DmRemoteRpc *>(r);
  if (!rpc->GetProtocol(ZQTag::p_server)) {
    rpc->remoteError.Set(ErrDmRemote::TooOld);
    return;
  }
  StrPtr *data = rpc->GetVar(ZQTag::v_data);
  StrBuf text;
  if (data) text.Set(*data);
  // The remote formats its messages one a line.
  while (text.Length() && text.Text()[text.Length() - 1] == '\n') text.SetLength(text.Length() - 1);
  rpc->remoteError.Set(ErrDmRemote::Message) << text;
}

// Anything else the remote calls, and failures of the callbacks, belong
// to the request too: they never reach this server's own log.
static void DmrErrorHandler(Rpc *r, Error *e) {
  DmRemoteRpc *rpc = static_cast<DmRemoteRpc *>(r);
  if (e->Test() && !rpc->remoteError.Test()) rpc->remoteError = *e;
  e->Clear();
}

// The built-in exit would end this process, which may be the whole
// server: a remote only ends its own request.
static void DmrExit(Rpc *r, Error *) {
  DmRemoteRpc *rpc = static_cast<DmRemoteRpc *>(r);
  if (!rpc->remoteError.Test()) rpc->remoteError.Set(ErrDmRemote::ExitRefused);
  rpc->broken = 1;
  rpc->GotReleased();
}

static const RpcDispatch dmrCallbacks[] = {
    {"exit", DmrExit},
    {kDmrDbPipe, DmrDbPipe},
    {kDmrFileFetch, DmrFileFetch},
    {"client-OutputError", DmrOutputError},
    {"errorHandler", DmrErrorHandler},
    {nullptr, nullptr},
};

// DmRemote

DmRemote::DmRemote(const StrPtr &d, const StrPtr &a)
    : depot(d), address(a), service(nullptr), rpc(nullptr), wholeRanges(0) {}

// Rows of one table under one prefix, read ahead; or the error that
// reading them met.
struct DmRemote::Ahead {
  Ahead(const DbRecord *schema, const char *keyOrder) : rows(schema) {
    order.SetOrder(schema, keyOrder);
    first.SetOrder(schema, kRevPath);
  }
  static constexpr const char *kRevPath = "REdfile";
  StrBuf table;
  StrBuf prefix;
  DbRecordArray rows;
  DbRecord order;
  DbRecord first;
  Error error;
};

DmRemote::~DmRemote() {
  DropReadAhead();
  if (rpc && rpc->IsConnected() && !rpc->Dropped()) rpc->ReleaseFinal();
  delete rpc;
  delete service;
}

void DmRemote::Connect(Error *e) {
  // A connection that failed or dropped is made again: the remote may be
  // back.
  if (rpc && rpc->IsConnected() && !rpc->Dropped()) return;
  delete rpc;
  rpc = nullptr;
  if (!service) {
    service = new RpcService;
    service->SetEndpoint(address.Text(), e);
    if (e->Test()) {
      delete service;
      service = nullptr;
      return;
    }
    service->Dispatcher(dmrCallbacks);
  }
  rpc = new DmRemoteRpc(service);
  rpc->Connect(e);
}

// The variables every request carries: the caller is no client.
static void SetCallerVars(Rpc *rpc) {
  rpc->SetVar(ZQTag::v_os, "");
  rpc->SetVar(ZQTag::v_cwd, "");
  rpc->SetVar(ZQTag::v_client, "");
  rpc->SetVar(ZQTag::v_user, kDmrUser);
}

// Errors of the request: what the remote reported, then the transport's.
// A connection whose remote left the conversation, or timed out, is out
// of step: it is closed, and the next request connects again.
void DmRemote::Finish(Error *e) {
  if (!e->Test()) {
    if (rpc->remoteError.Test())
      *e = rpc->remoteError;
    else if (rpc->IoError()->Test())
      *e = *rpc->IoError();
  }
  rpc->remoteError.Clear();
  if (rpc->broken || rpc->Dropped()) {
    rpc->Disconnect();
    rpc->broken = 0;
  }
}

// Sets up the connection for a request.
static void StartRequest(DmRemoteRpc *rpc, int idleMs, long long maxBytes) {
  rpc->remoteError.Clear();
  rpc->bytes = 0;
  rpc->maxBytes = maxBytes;
  rpc->idleMs = idleMs;
  rpc->broken = 0;
  rpc->SetDeadline(idleMs);
}

void DmRemote::ReadAhead(const char *table, const DbRecord *schema, const char *keyOrder,
                         const StrPtr &prefix) {
  if (!(StrRef(table) == dbTables()[DBT_REV].name)) return;
  // A prefix under one read already is covered by it.
  for (const Ahead *a : ahead)
    if (a->table == table && prefix.Length() >= a->prefix.Length() &&
        !memcmp(prefix.Text(), a->prefix.Text(), (size_t)a->prefix.Length()))
      return;
  Ahead *a = new Ahead(schema, keyOrder);
  a->table.Set(table);
  a->prefix.Set(prefix);
  // The key a scan positions at for the prefix: every row under it.
  void *key = schema->NewRecord();
  schema->ClearRecord(key);
  a->order.SetLow(key);
  schema->FindField(Ahead::kRevPath)->GetStrBuf(key)->Set(prefix);
  long long left = rowBytes - aheadBytes;
  if (left <= 0) {
    schema->FreeRecord(key);
    delete a;
    return;
  }
  nextBytes = left;
  FetchTable(table, schema, key, &a->rows, &a->error);
  nextBytes = 0;
  schema->FreeRecord(key);
  long long got = rpc ? rpc->bytes : 0;
  // An older remote sends part of a range at a time; a range past what
  // the earlier ones left of the bound might still fit on its own: both
  // are asked as before.
  if ((!a->error.Test() && !wholeRanges) || (a->error.Test() && left < rowBytes && got > left)) {
    delete a;
    return;
  }
  if (!a->error.Test()) aheadBytes += got;
  a->rows.Sort(a->order);
  ahead.push_back(a);
}

void DmRemote::DropReadAhead() {
  for (Ahead *a : ahead) delete a;
  ahead.clear();
  aheadBytes = 0;
}

int DmRemote::FromAhead(const char *table, const DbRecord *schema, const void *key,
                        DbRecordArray *result, int *count, Error *e) {
  if (ahead.empty() || !(StrRef(table) == dbTables()[DBT_REV].name)) return 0;
  const DbField *path = schema->FindField(Ahead::kRevPath);
  StrRef k(path->GetData(key), path->GetLength(key));
  for (const Ahead *a : ahead) {
    if (!(a->table == table) || k.Length() < a->prefix.Length() ||
        memcmp(k.Text(), a->prefix.Text(), (size_t)a->prefix.Length()))
      continue;
    *count = 0;
    if (a->error.Test()) {
      *e = a->error;
      return 1;
    }
    // As the serving side collects them: from the key on, while the key's
    // path is a prefix of the row's; each file's first row is its head.
    int head = schema->FieldIndex("REishead");
    StrBuf last;
    for (int i = a->rows.Find(key, a->order); i < a->rows.Count(); i++) {
      const void *row = a->rows.Get(i);
      if (DbRecord::LeftCompare(a->first, key, row)) break;
      void *out = result->Append(row);
      if (head >= 0 && schema->Version() < 2) {
        StrRef f(path->GetData(out), path->GetLength(out));
        schema->Field(head).SetInt(out, !*count || !(last == f));
        last.Set(f);
      }
      ++*count;
    }
    return 1;
  }
  return 0;
}

int DmRemote::FetchTable(const char *table, const DbRecord *schema, const void *key,
                         DbRecordArray *result, Error *e) {
  if (e->Test()) return 0;
  int answered;
  if (FromAhead(table, schema, key, result, &answered, e)) return answered;
  int before = result->Count();
  Connect(e);
  if (!e->Test()) {
    StrBuf packed;
    schema->Marshal(packed, key);
    rpc->SetVar("keyVal", packed);
    SetCallerVars(rpc);
    rpc->SetVar("table", table);
    rpc->SetVar(ZQTag::v_confirm, kDmrDbPipe);
    rpc->result = result;
    rpc->schema = schema;
    rpc->table = table;
    StartRequest(rpc, idleMs, nextBytes ? nextBytes : rowBytes);
    rpc->Invoke(kDbPipe);
    rpc->Dispatch();
    rpc->result = nullptr;
    Finish(e);
  }
  if (!e->Test()) {
    StrPtr *server2 = rpc->GetProtocol(ZQTag::p_server2);
    wholeRanges = server2 && server2->Atoi() > kWholeRangesAfter;
    if (!wholeRanges && rpc->GetProtocol("nocase")) e->Set(ErrDmRemote::NoCase);
  }
  if (e->Test()) {
    // Rows before an error are not a result.
    while (result->Count() > before) result->Pop();
    e->Set(ErrDmRemote::DbFailed) << depot;
    return 0;
  }
  return result->Count() - before;
}

void DmRemote::FetchFile(const StrPtr &file, const StrPtr &rev, const StrPtr &type, FileSys *local,
                         Error *e) {
  if (e->Test()) return;
  Connect(e);
  if (!e->Test()) {
    SetCallerVars(rpc);
    rpc->SetVar("lbrFile", file);
    rpc->SetVar("lbrRev", rev);
    rpc->SetVar("lbrType", type);
    rpc->SetVar(ZQTag::v_confirm, kDmrFileFetch);
    StartRequest(rpc, idleMs, rowBytes);
    rpc->Invoke(kFileFetch);
    local->Open(FOM_WRITE, e);
    if (!e->Test()) rpc->file = local;
    // Even when the file would not open the request runs to its end, so
    // that the connection stays in step.
    rpc->Dispatch();
    rpc->file = nullptr;
    if (!e->Test()) local->Close(&rpc->remoteError);
    Finish(e);
  }
  if (e->Test()) e->Set(ErrDmRemote::FileFailed) << depot;
}

// DmRemoteDepots

DmRemoteDepots::DmRemoteDepots(int capacity) {
  entries.reserve((size_t)(capacity > 0 ? capacity : 0));
}

DmRemoteDepots::~DmRemoteDepots() {
  for (Entry &x : entries)
    if (x.owner) delete x.remote;
}

int DmRemoteDepots::Add(const StrPtr &depot, const StrPtr &address) {
  Entry x;
  x.owner = 1;
  x.address.Set(address);
  x.remote = nullptr;
  for (const Entry &o : entries) {
    if (o.address == address) {
      x.owner = 0;
      x.remote = o.remote;
      break;
    }
  }
  if (!x.remote) x.remote = new DmRemote(depot, address);
  entries.push_back(x);
  return (int)entries.size() - 1;
}

DbPipe *DmRemoteDepots::Pipe(int entry, const DbTableDesc *desc, const DbRecord *wanted) {
  const DbRecord *wire = desc->FindVersion(0);
  if (!wire) wire = desc->Current();
  DbPipe *p = new DmRemotePipe(Remote(entry), desc->name, wire, desc->keyOrderText);
  if (wire != wanted) p = new DbPipeConvert(p, wanted);
  return p;
}

::Lbr *DmRemoteDepots::Lbr(int entry, const StrPtr &file, const StrPtr &rev, const StrPtr &type) {
  return new DmRemoteLbr(Remote(entry), file, rev, type);
}

// DmRemotePipe

DmRemotePipe::DmRemotePipe(DmRemote *r, const char *t, const DbRecord *s, const char *keyOrder)
    : DbPipe(s),
      remote(r),
      table(t),
      key(s->NewRecord()),
      batch(s),
      index(0),
      fetched(0),
      state(0) {
  order.SetOrder(s, keyOrder);
  s->ClearRecord(key);
  order.SetLow(key);
}

DmRemotePipe::~DmRemotePipe() {
  schema->FreeRecord(key);
}

void DmRemotePipe::Position(const void *k) {
  if (fetched) {
    int at = batch.Find(k, order);
    int keep = remote->WholeRanges() && !DbRecord::LeftCompare(order, key, k);
    if (!keep && at < batch.Count())
      keep = !DbRecord::Compare(order, batch.Get(at), k, order, nullptr);
    if (keep) {
      index = at;
      state = 1;
      return;
    }
  }
  schema->CopyRecord(key, k);
  state = 0;
}

int DmRemotePipe::Fetch(Error *e) {
  batch.Clear();
  int n = remote->FetchTable(table.Text(), schema, key, &batch, e);
  fetched = 1;
  if (n) batch.Sort(order);
  return n;
}

int DmRemotePipe::Get(void *rec, Error *e) {
  if (e->Test()) return 0;
  if (state == 0) {
    if (!Fetch(e)) return 0;
    index = batch.Find(key, order);
    state = 1;
  }
  if (index >= batch.Count()) {
    if (remote->WholeRanges() || !batch.Count()) return 0;
    // An older remote sends part of a range: go on from the last row,
    // which comes back first.
    schema->CopyRecord(key, batch.Get(batch.Count() - 1));
    if (Fetch(e) < 2) {
      index = batch.Count();
      return 0;
    }
    index = batch.Find(key, order);
    if (index < batch.Count() && !DbRecord::Compare(order, batch.Get(index), key, order, nullptr))
      index++;
    if (index >= batch.Count()) return 0;
  }
  batch.Get(rec, index++);
  count++;
  return 1;
}

// DmRemoteLbr

DmRemoteLbr::DmRemoteLbr(DmRemote *r, const StrPtr &f, const StrPtr &v, const StrPtr &t)
    : ::Lbr(f, v), remote(r), type(t), temp(nullptr) {}

DmRemoteLbr::~DmRemoteLbr() {
  delete temp;
}

void DmRemoteLbr::Open(int mode, Error *e) {
  if (e->Test()) return;
  if (mode != 0) {
    e->Set(ErrDmRemote::CantCheckin) << file;
    return;
  }
  delete temp;
  // Created exclusively and private, never through a link; removed when
  // the object goes, whatever happened.
  temp = FileSys::CreateGlobalTemp(FST_BINARY);
  remote->FetchFile(file, rev, type, temp, e);
  if (!e->Test()) temp->Open(FOM_READ, e);
  if (e->Test()) {
    delete temp;
    temp = nullptr;
  }
}

int DmRemoteLbr::Read(char *buf, int len, Error *e) {
  if (e->Test() || !temp) return 0;
  int n = temp->Read(buf, len, e);
  return n > 0 ? n : 0;
}

void DmRemoteLbr::Close(Error *) {
  delete temp;
  temp = nullptr;
}

void DmRemoteLbr::Delete(Error *e) {
  e->Set(ErrDmRemote::CantDelete) << file;
}

// DmRemoteTable

DmRemoteTable::DmRemoteTable(DmPathMaps *maps, const StrPtr &name, const StrPtr &packed, Error *e)
    : wire(nullptr), rows(nullptr), index(0) {
  if (e->Test()) return;
  // Only the rows a remote depot is made of: other tables hold what is
  // not the caller's to see (user digests prove passwords).
  const DbTableDesc *desc = &dbTables()[DBT_REV];
  if (!(name == desc->name)) {
    e->Set(ErrDmRemote::NotServed) << name;
    return;
  }
  wire = desc->FindVersion(0);
  if (!wire) wire = desc->Current();

  void *key = wire->NewRecord();
  StrRef in(packed.Text(), packed.Length());
  if (!wire->Unmarshal(in, key) || in.Length()) {
    wire->FreeRecord(key);
    e->Set(ErrDmRemote::BadKey);
    return;
  }

  rows = new DbRecordArray(wire);
  {
    DbLockHolder locks(maps->Handle()->Tables());
    DbTable *t = locks.GetDb(DBT_REV, DBL_READ, e);
    if (!e->Test()) {
      DbPipe *p = new DbPipeDb(t);
      if (wire != t->Schema()) p = new DbPipeConvert(p, wire);
      p = new DbPipeMapCheck(p, "REdfile", maps->AccessMap(), 0, nullptr);
      p->Position(key);

      DbRecord first;
      first.SetOrder(wire, "REdfile");
      const DbField *path = wire->FindField("REdfile");
      int head = wire->FieldIndex("REishead");
      StrBuf last;
      int any = 0;
      for (;;) {
        void *rec = rows->New();
        if (!p->Get(rec, e) || DbRecord::LeftCompare(first, key, rec)) {
          rows->Pop();
          break;
        }
        // Revisions come newest first: a file's first row is its head.
        if (head >= 0 && wire->Version() < 2) {
          StrRef f(path->GetData(rec), path->GetLength(rec));
          wire->Field(head).SetInt(rec, !any || !(last == f));
          last.Set(f);
          any = 1;
        }
      }
      delete p;
    }
    Error re;
    locks.Release(&re);
    if (!e->Test() && re.Test()) *e = re;
  }
  wire->FreeRecord(key);
  if (e->Test()) rows->Clear();
}

DmRemoteTable::~DmRemoteTable() {
  delete rows;
}

int DmRemoteTable::Next(StrBuf *out) {
  if (!rows || index >= rows->Count()) return 0;
  out->Clear();
  wire->Marshal(*out, rows->Get(index++));
  return 1;
}
