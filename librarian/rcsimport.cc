// The RCS metadata dump: the history of existing RCS files as journal records, for an outside
// conversion tool to load.

#include "rcsimport.h"

#include <cstring>
#include <vector>

#include "filesys.h"
#include "lbr.h"
#include "lbrrcs.h"
#include "rcsfile.h"

const ErrorId ErrRcsImport::DumpFailed = {ErrorOf(E_FAILED, 1, EV_FAULT, 7, 0),
                                          "%1: metadata dump failed"};

RcsDumpOut::~RcsDumpOut() {}

RcsDumpStdout::RcsDumpStdout() : file(FileSys::Create(FST_BINARY)) {
  Error e;
  file->Set(StrRef("-"));
  file->Open(FOM_WRITE, &e);
}

RcsDumpStdout::~RcsDumpStdout() {
  Error e;
  Flush(&e);
  file->Close(&e);
  delete file;
}

void RcsDumpStdout::WriteLine(const StrPtr &l, Error *e) {
  if (failed.Test()) {
    *e = failed;
    return;
  }
  buf.Append(l);
  if (buf.Length() >= kHoldMost) Flush(e);
}

void RcsDumpStdout::Flush(Error *e) {
  if (!failed.Test() && buf.Length()) file->Write(buf.Text(), buf.Length(), &failed);
  buf.Clear();
  if (failed.Test()) *e = failed;
}

RcsImport::RcsImport(RcsArchive *a, const StrPtr &n, RcsDumpOut *o, FILE *er)
    : archive(a), out(o), err(er), name(n), inAttic(0) {
  const char *attic = strstr(name.Text(), "Attic/");
  if (attic) {
    inAttic = 1;
    depotName.Set(name.Text(), (int)(attic - name.Text()));
    depotName.Append(attic + 6);
  } else {
    depotName.Set(name);
  }
  if (depotName.Length() > 255) {
    depotName.SetLength(255);
    depotName.Terminate();
  }
  DepotPath(&importPath, "depot", "IMPORT", name);
}

// A text field: "@", the text with every "@" doubled, "@" and a blank.
void RcsImport::Text(const StrPtr &s) {
  line.Append("@");
  const char *p = s.Text(), *end = p + s.Length();
  while (p < end) {
    const char *at = (const char *)memchr(p, '@', (size_t)(end - p));
    if (!at) {
      line.Append(p, (int)(end - p));
      break;
    }
    line.Append(p, (int)(at - p) + 1);
    line.Append("@");
    p = at + 1;
  }
  line.Append("@ ");
}

void RcsImport::Number(int64_t n) {
  char num[32];
  snprintf(num, sizeof num, "%lld ", (long long)n);
  line.Append(num);
}

// The log goes out as the archive stores it, its "@" already doubled, and
// ends its line without a blank.
void RcsImport::Log(const StrPtr &stored) {
  line.Append("@");
  line.Append(stored);
  line.Append("@");
}

void RcsImport::EndLine() {
  line.Append("\n");
  if (!werr.Test()) out->WriteLine(line, &werr);
  line.Clear();
}

void RcsImport::DepotPath(StrBuf *o, const char *first, const char *line, const StrPtr &file) {
  o->Set("//");
  o->Append(first);
  o->Append("/");
  o->Append(line);
  o->Append("/");
  o->Append(file);
}

void RcsImport::Lines(Line &l, Error *) {
  RcsRev *r = l.rev;
  if (r->state == "dead" || (inAttic && l.newest)) l.action = DELETE;
  if (r->name.Length() >= 16) {
    fprintf(err, "%s/%s is too long a rev\n", name.Text(), r->name.Text());
    return;
  }
  // The checksum covers the log as the archive stores it.
  StrRef stored(r->log.Text(), (int)r->log.Length());
  if (r->log.Flag() == RCS_RAW) {
    quoted.Clear();
    RcsOut o(&quoted);
    o.PutString(r->log);
    stored.Set(quoted.Text() + 1, quoted.Length() - 2);
  }
  uint32_t sum = 0;
  for (int i = 0; i < stored.Length(); i++)
    sum = (sum * 0xad124c3bu) ^ (uint32_t)(unsigned char)stored.Text()[i];
  int checksum = (int)sum;
  // A time past 2038 is written as it is, not cut to 32 bits.
  int64_t time = RcsDateParse(r->date.Text());

  Text("change");
  Number(time);
  Number(checksum);
  Text(r->author);
  Log(stored);
  EndLine();

  DepotPath(&path, "depot", l.line, depotName);
  Text("rev");
  Text(path);
  Number(l.number);
  Number(l.newest);
  Number(l.action);
  Number(time);
  Text(importPath);
  Text(r->name);
  Number(checksum);
  Text(r->author);
  EndLine();

  for (const RcsListNode &s : archive->symbols) {
    if (RevCmp(r->name.Text(), s.rev.Text()) != REV_EQUAL) continue;
    sym.Set(s.name);
    if (sym.Length() > 63) {
      sym.SetLength(63);
      sym.Terminate();
    }
    DepotPath(&label, sym.Text(), l.line, depotName);
    Text("label");
    Text(sym);
    Text(label);
    Text(path);
    Number(l.number);
    Number(time);
    EndLine();
  }
}

// The symbol of the branch a branch revision starts: its revision is the
// branch number (1.2.2 for 1.2.2.1) or the same with a 0 field before the
// last number (1.2.0.2). A label on the branch point, or the symbol of an
// outer branch, is not it, though both compare as BRANCH.
static const RcsListNode *BranchSymbol(RcsArchive *a, const StrPtr &branch) {
  const char *last = strrchr(branch.Text(), '.');
  if (!last) return nullptr;
  StrRef number(branch.Text(), (int)(last - branch.Text()));
  for (const RcsListNode &s : a->symbols) {
    if (RevCmp(branch.Text(), s.rev.Text()) != REV_BRANCH) continue;
    StrBuf plain(s.rev);
    const char *sl = strrchr(plain.Text(), '.');
    if (sl && sl - plain.Text() >= 2 && !strncmp(sl - 2, ".0", 2)) {
      StrBuf tmp;
      tmp.Set(plain.Text(), (int)(sl - 2 - plain.Text()));
      tmp.Append(sl);
      plain = tmp;
    }
    if (plain == number) return &s;
  }
  return nullptr;
}

void RcsImport::Branches(RcsRev *rev, const char *line, int number, Error *e) {
  // Copies: the walk below looks revisions up, which may not touch rev.
  RcsList branches = rev->branches;
  for (const RcsListNode &b : branches) {
    if (e->Test()) return;
    // A branch must grow out of its revision; one that names the revision
    // itself or one nearer the trunk would be walked for ever.
    if (RevCmp(b.rev.Text(), rev->name.Text()) != REV_BRANCH) {
      e->Set(ErrRcs::Loop) << b.rev;
      return;
    }
    const RcsListNode *sym = BranchSymbol(archive, b.rev);
    if (!sym) {
      fprintf(err, "%s/%s has no branch\n", name.Text(), b.rev.Text());
      continue;
    }
    const char *symName = sym->name.Text();
    Line l = {symName, rev, 1, 0, BRANCH};
    Lines(l, e);
    RcsRev *r = archive->FindRevision(b.rev, e);
    int n = 2;
    while (r && !e->Test()) {
      // Every revision is walked once; a second visit means the lists
      // lead back (or twice) to it.
      if (!walked.insert(r).second) {
        e->Set(ErrRcs::Loop) << r->name;
        break;
      }
      Line bl = {symName, r, n, r->next.Length() ? 0 : 1, EDIT};
      Lines(bl, e);
      Branches(r, symName, n, e);
      if (!r->next.Length() || e->Test()) break;
      RcsRev *next = archive->FindRevision(r->next, e);
      if (next) {
        int c = RevCmp(next->name.Text(), r->name.Text());
        if (c != REV_OUT) {
          e->Set(ErrRcs::Loop) << next->name;
          break;
        }
      }
      r = next;
      n++;
    }
    if (e->Test()) return;
    StrBuf s, lp;
    DepotPath(&s, "depot", symName, depotName);
    DepotPath(&lp, "depot", line, depotName);
    Text("integ");
    Text(s);
    Text(lp);
    for (int v : {0, number, 1, 2, 1, 1, 0}) Number(v);
    EndLine();
    Text("integ");
    Text(lp);
    Text(s);
    for (int v : {0, 1, number, 3, 1, 1, 0}) Number(v);
    EndLine();
  }
}

void RcsImport::Dump(Error *e) {
  if (e->Test()) return;
  // The trunk, newest first; every step must go down the trunk.
  std::vector<RcsRev *> trunk;
  RcsRev *r = archive->FindRevision(archive->head, e);
  walked.clear();
  while (r && !e->Test()) {
    trunk.push_back(r);
    if (!walked.insert(r).second) {
      e->Set(ErrRcs::Loop) << r->name;
      break;
    }
    if (!r->next.Length()) break;
    RcsRev *next = archive->FindRevision(r->next, e);
    if (next && RevCmp(next->name.Text(), r->name.Text()) != REV_DOWN) {
      e->Set(ErrRcs::Loop) << next->name;
      break;
    }
    r = next;
  }
  int prevAction = -1;
  for (size_t i = trunk.size(); i-- > 0 && !e->Test();) {
    int number = (int)(trunk.size() - i);
    Line l = {"main", trunk[i], number, i == 0,
              prevAction < 0 || prevAction == DELETE ? ADD : EDIT};
    Lines(l, e);
    prevAction = l.action;
    Branches(trunk[i], "main", number, e);
  }
  if (werr.Test() && !e->Test()) *e = werr;
}

void RcsMetadataDump(Lbr *lbr, RcsDumpOut *out, FILE *err, Error *e) {
  if (e->Test()) return;
  RcsHandle h(lbr->GetFile(), RCS_READ, e);
  if (e->Test()) return;
  RcsImport imp(&h.archive, lbr->GetFile(), out, err);
  imp.Dump(e);
}

void RcsMetadataDump(Lbr *lbr, Error *e) {
  RcsDumpStdout out;
  RcsMetadataDump(lbr, &out, stderr, e);
}

static void ReportDumpFailed(const char *name, const Error &why, int *failed) {
  *failed = 1;
  Error r;
  r = why;
  r.Set(ErrRcsImport::DumpFailed) << name;
  r.Report();
}

// Held lines are sent between archives once there are enough of them for
// a large write.
static const int kSendAt = 64 * 1024;

int DumpRcsMetadata(int argc, const char *const *argv, RcsDumpOut *out, FILE *err, Error *e) {
  // Archives dumped whole whose lines may still be held back.
  std::vector<const char *> held;
  int failed = 0;
  auto send = [&](int always) {
    if (!always && out->Held() < kSendAt) return;
    Error se;
    out->Flush(&se);
    if (se.Test())
      for (const char *n : held) ReportDumpFailed(n, se, &failed);
    held.clear();
  };
  for (int i = 0; i < argc && !e->Test(); i++) {
    StrBuf file(argv[i]);
    if (file.Length() > 2 && !strcmp(file.Text() + file.Length() - 2, ",v")) {
      file.SetLength(file.Length() - 2);
      file.Terminate();
    }
    LbrRcs lbr(file, StrRef(""));
    Error de;
    RcsMetadataDump(&lbr, out, err, &de);
    if (de.Test())
      ReportDumpFailed(argv[i], de, &failed);
    else
      held.push_back(argv[i]);
    // A failed dump may have failed to send: then the lines held for the
    // archives before it are lost too.
    send(de.Test());
  }
  send(1);
  return failed ? 1 : 0;
}

int DumpRcsMetadata(int argc, const char *const *argv, Error *e) {
  RcsDumpStdout out;
  return DumpRcsMetadata(argc, argv, &out, stderr, e);
}
