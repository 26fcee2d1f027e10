// Remote depots: a depot of type remote is another server. This server
// reads that server's revision rows and archive files over an RPC
// connection of its own, as the user "remote" (DmRemote, DmRemotePipe,
// DmRemoteLbr, all reached through DmRemoteDepots), and answers the same
// requests of other servers from its own tables (DmRemoteTable).
//
// The wire form of a row is always the table's schema version 0, which
// servers of every release read.
#pragma once

#include <vector>

#include "dbpipe.h"
#include "error.h"
#include "lbr.h"
#include "rpc.h"
#include "strbuf.h"

class DmPathMaps;
class FileSys;
struct DbTableDesc;

struct ErrDmRemote {
  static const ErrorId DbFailed;     // "Remote depot '%1' database access failed."
  static const ErrorId FileFailed;   // "Remote depot '%1' archive access failed."
  static const ErrorId TooOld;       // the remote announced no "server"
  static const ErrorId NoCase;       // an old remote that folds case
  static const ErrorId Message;      // "%1": what the remote reported
  static const ErrorId CantCheckin;  // "%1 - can't checkin remote file!"
  static const ErrorId CantDelete;   // "%1 - can't delete remote file!"
  static const ErrorId BadRow;       // the remote sent a row that does not unpack
  static const ErrorId ExitRefused;  // the remote called exit
  static const ErrorId TooManyRows;  // one answer larger than this server holds
  // Serving side: only the revision table is served, from a whole key.
  static const ErrorId NotServed;
  static const ErrorId BadKey;
};

class DmRemoteRpc;

// One remote server: its address, and the connection made on first use.
// Requests on it are strictly sequential.
class DmRemote {
 public:
  DmRemote(const StrPtr &depot, const StrPtr &address);
  // Sends release2 when the connection is still healthy.
  ~DmRemote();
  DmRemote(const DmRemote &) = delete;
  DmRemote &operator=(const DmRemote &) = delete;

  // Rows of `table` from the key on (records of `schema`, the wire form),
  // appended to `result`: the number appended, 0 on error.
  int FetchTable(const char *table, const DbRecord *schema, const void *key, DbRecordArray *result,
                 Error *e);
  // The archive revision's content written into `file` (opened for write
  // and closed here).
  void FetchFile(const StrPtr &file, const StrPtr &rev, const StrPtr &type, FileSys *local,
                 Error *e);

  // Reads the rows of `table` under `prefix` (the key's first column)
  // now, before the caller takes any lock of its own, so that a remote
  // that is slow or stalls never holds this server's tables. Until
  // DropReadAhead, a FetchTable whose key lies under that prefix is
  // answered from these rows exactly as the remote answers it, without a
  // word to the remote; a read ahead that failed answers its error
  // instead of asking again. Only db.rev is read ahead (the only table
  // served), and rows are kept only from a remote that sends whole
  // ranges and while all kept fit the row bound of one request; a range
  // past it is asked for as before. `keyOrder` is the table's key order.
  void ReadAhead(const char *table, const DbRecord *schema, const char *keyOrder,
                 const StrPtr &prefix);
  void DropReadAhead();

  // Bounds on every request, against a remote that stalls or floods: no
  // message for `idleMs` fails it, and so do rows of more than `rowBytes`
  // in one answer. Either drops the connection.
  static void SetLimits(int idleMs, long long rowBytes);
  // A minute without a word. Queries read ahead before they lock; a
  // request made under a lock (a key no read ahead covered, such as the
  // source of an integration that filelog follows) still holds it
  // meanwhile.
  static const int kIdleMs = 60000;
  static const long long kRowBytes = 1LL << 30;

  // The remote sends every row under the key at once.
  int WholeRanges() const { return wholeRanges; }
  const StrPtr &Depot() const { return depot; }
  const StrPtr &Address() const { return address; }

 private:
  struct Ahead;

  void Connect(Error *e);
  void Finish(Error *e);
  // Answers the request from the rows read ahead: 1 when they cover the
  // key (count appended to result, or e set), 0 when the remote must be
  // asked.
  int FromAhead(const char *table, const DbRecord *schema, const void *key, DbRecordArray *result,
                int *count, Error *e);

  static int idleMs;
  static long long rowBytes;

  StrBuf depot;
  StrBuf address;
  RpcService *service;
  DmRemoteRpc *rpc;
  int wholeRanges;
  std::vector<Ahead *> ahead;
  // Row bytes the read aheads hold: together they keep to the bound of
  // one request, however many prefixes a query reads ahead.
  long long aheadBytes = 0;
  // The bound of the next request when not rowBytes.
  long long nextBytes = 0;
};

// The remote depots of one depot map: entries for one address share one
// DmRemote, which the first of them deletes.
class DmRemoteDepots {
 public:
  explicit DmRemoteDepots(int capacity);
  ~DmRemoteDepots();
  DmRemoteDepots(const DmRemoteDepots &) = delete;
  DmRemoteDepots &operator=(const DmRemoteDepots &) = delete;

  // The new entry's index.
  int Add(const StrPtr &depot, const StrPtr &address);
  // A scan of the entry's remote table `desc` yielding records of `wanted`.
  DbPipe *Pipe(int entry, const DbTableDesc *desc, const DbRecord *wanted);
  // The remote archive revision (a new object the caller deletes).
  ::Lbr *Lbr(int entry, const StrPtr &file, const StrPtr &rev, const StrPtr &type);

  int Count() const { return (int)entries.size(); }
  DmRemote *Remote(int entry) const { return entries[(size_t)entry].remote; }

 private:
  struct Entry {
    int owner;
    StrBuf address;
    DmRemote *remote;
  };
  std::vector<Entry> entries;
};

// A remote table as a query pipe, in the table's key order. Batches are
// fetched as Position and Get need them.
class DmRemotePipe : public DbPipe {
 public:
  // `schema` is the wire schema (not owned); the key order is the table's.
  DmRemotePipe(DmRemote *remote, const char *table, const DbRecord *schema, const char *keyOrder);
  ~DmRemotePipe() override;

  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;
  const char *Reason(int n) override { return n >= count ? reason : nullptr; }

 private:
  int Fetch(Error *e);

  DmRemote *remote;
  StrBuf table;
  DbRecord order;
  void *key;
  DbRecordArray batch;
  int index;
  int fetched;
  int state;  // 0 fetch, 1 deliver
};

// A remote archive revision, read through a private temporary file that
// is fetched at each Open for reading and removed at Close.
class DmRemoteLbr : public ::Lbr {
 public:
  DmRemoteLbr(DmRemote *remote, const StrPtr &file, const StrPtr &rev, const StrPtr &type);
  ~DmRemoteLbr() override;

  void Open(int mode, Error *e) override;
  void Write(const char *, int, Error *) override {}
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;
  void CheckIn(Error *) override {}
  void Delete(Error *e) override;

  const StrPtr &LbrFile() const { return file; }
  const StrPtr &LbrRev() const { return rev; }

 private:
  DmRemote *remote;
  StrBuf type;
  FileSys *temp;
};

// The serving side: the rows of the revision table from a key on, as the
// caller's access map lets them be seen, packed one by one.
class DmRemoteTable {
 public:
  // Reads every row under the packed key (wire form) into memory under a
  // read lock, released before this returns. Tables other than db.rev
  // are refused.
  DmRemoteTable(DmPathMaps *maps, const StrPtr &table, const StrPtr &key, Error *e);
  ~DmRemoteTable();
  DmRemoteTable(const DmRemoteTable &) = delete;
  DmRemoteTable &operator=(const DmRemoteTable &) = delete;

  // 1 with the next row packed into out, 0 after the last.
  int Next(StrBuf *out);

 private:
  const DbRecord *wire;
  DbRecordArray *rows;
  int index;
};

// The protocol names of the remote requests.
extern const char kDmrUser[];  // "remote"
