// The archive service: revisions streamed from depot archives to the
// client, and the archive functions a client calls back while it uploads
// a file (lbr-OpenFile, lbr-WriteFile, lbr-ForsakeFile, lbr-SubmitFile).
//
// An upload writes only an archive the running command announced with
// RhExpectUpload: the revision row, and so the archive name, is always
// the server's own, whatever the client sends back in depotRec.
#pragma once

#include "dbrows.h"
#include "error.h"
#include "handler.h"
#include "lbr.h"
#include "strbuf.h"

class Lbr;
class Rh;

struct ErrRhLbr {
  static const ErrorId Checkout;     // fatal "Librarian checkout %1 failed."
  static const ErrorId Checkin;      // fatal "Librarian checkin %1 failed."
  static const ErrorId Digest;       // fatal "Librarian digest %1 failed."
  static const ErrorId FileSize;     // fatal "Librarian filesize %1 failed."
  static const ErrorId Diff;         // fatal "Librarian diff %1 failed."
  static const ErrorId Merge;        // fatal "Librarian merge failed."
  static const ErrorId NotExpected;  // an upload no running command asked for
};

// One open archive under a handle name.
class LbrHandle : public LastChance {
 public:
  explicit LbrHandle(Lbr *l) : lbr(l) {}
  ~LbrHandle() override;
  Lbr *lbr;
  // For an expected upload: the depot file it is the content of.
  StrBuf dfile;
};

// Open modes: 0 the archive as stored, 1 for an upload, 2 for the client
// (keywords expanded).
enum { RHL_PLAIN = 0, RHL_UPLOAD = 1, RHL_EXPAND = 2 };

// The revision's archive through the depot map (a new object), or null
// with e set.
Lbr *RhOpenLbr(Rh *rh, const DmrRev &rev, int mode, Error *e);

// Streams the revision in pieces of at most 4096 bytes; handle, open and
// close may be null. Any failure adds Checkout with the archive name; the
// close function is then still called, without commit.
void RhSendLbrFile(Rh *rh, const char *handle, Lbr *lbr, const char *openFunc,
                   const char *writeFunc, const char *closeFunc, Error *e);

// The revision's digest (32 hex digits) and size; a failure adds Digest
// or FileSize with the archive name.
void RhLbrDigest(Lbr *lbr, StrBuf *digest, Error *e);
void RhLbrFileSize(Lbr *lbr, StrBuf *size, Error *e);

// Diffs revision a against b (flag letters may be null) and sends the
// diff in pieces to client-OutputText; a failure adds Diff with a's
// archive name.
void RhDiffLbrFiles(Rh *rh, Lbr *a, Lbr *b, const char *flags, Error *e);

// Merges base, theirs (leg 1) and yours (leg 2) and streams the result
// under the handle with client-OpenMerge3 and client-WriteMerge; the
// variables set before travel with the open call. A failure adds Merge.
void RhSendMerge3(Rh *rh, const StrPtr &handle, Lbr *base, Lbr *theirs, Lbr *yours, Error *e);

// The uploads the running command accepts: revision rows by depot file.
void RhExpectUpload(Rh *rh, const DmrRev &rev);
// Drops the uploads the running command expected: none is accepted until
// it expects others.
void RhClearUploads(Rh *rh);
// How many expected uploads were not checked in: a peer that skipped one,
// or whose check-in failed, must not have the revision committed.
int RhUploadsMissing(Rh *rh);

// The revisions lbr-MergeFile3 may read for the running command (its
// depotRec and baseDepotRec name one of them, or the merge is refused).
void RhExpectMergeRev(Rh *rh, const DmrRev &rev);

// While it lives, the check-ins of this connection's uploads (and those
// the command itself gives it) share one sync: each archive is written
// beside the old one, and Flush forces them all to the disk, renames them
// in and syncs their directories. A command flushes before it commits
// anything that names the new revisions; without a Flush every archive
// keeps what it held.
class RhLbrBatch {
 public:
  explicit RhLbrBatch(Rh *rh);
  ~RhLbrBatch();
  RhLbrBatch(const RhLbrBatch &) = delete;
  RhLbrBatch &operator=(const RhLbrBatch &) = delete;

  LbrBatch *Get() { return &batch; }
  void Flush(Error *e) { batch.Flush(e); }

 private:
  Rh *rh;
  LbrBatch batch;
};

// What lbr-OpenFile does; dm-LbrOpen ends with it.
void RhLbrOpen(Rh *rh, Error *e);

void rhLbrOpenFile(Rh *rh, Error *e);
void rhLbrWriteFile(Rh *rh, Error *e);
void rhLbrForsakeFile(Rh *rh, Error *e);
void rhLbrSubmitFile(Rh *rh, Error *e);
// An upload into a temporary archive (a file to merge), and the merge of
// it with two revisions of the server's own.
void rhLbrOpenMerge(Rh *rh, Error *e);
void rhLbrMergeFile3(Rh *rh, Error *e);
