// Adding, replacing and removing revisions of an in-memory archive, and the deltas between
// revisions that checkin builds with the diff engine.

#include "rcsckin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "diff.h"
#include "filesys.h"
#include "lbr.h"
#include "rcsckout.h"

// Edits the revision tree in memory, on the rule that the head's text is whole and each other
// revision is a delta from the one above it. RcsFindInsert walks from the head to the place of a
// name and hands back the link that leads there, which checkin sets and deletion clears. RcsCkin
// builds its deltas through RcsDelta before it touches the tree, so a failed delta changes
// nothing. Deletion only marks revisions as removed, and RcsArchive::Write then leaves them out.
int RcsFindInsert(RcsArchive *a, const StrPtr &name, RcsPlace *pl, Error *e) {
  *pl = RcsPlace();
  if (!a->head.Length()) {
    pl->link = &a->head;
    pl->linkIsHead = 1;
    return 1;
  }
  StrBuf *link = &a->head;
  int linkIsHead = 1;
  RcsRev *cur = a->FindRevision(a->head, e);
  // Every step goes down or out; more steps than revisions is a loop.
  for (int steps = 0; cur && steps <= a->RevCount(); steps++) {
    switch (RevCmp(name.Text(), cur->name.Text())) {
      case REV_EQUAL:
        pl->existing = cur;
        pl->link = link;
        pl->linkIsHead = linkIsHead;
        if (cur->next.Length()) pl->following = a->FollowRevision(cur, e);
        return !e->Test();
      case REV_DOWN:
      case REV_OUT:
        pl->above = cur;
        // Taken before cur moves on, so link is always the string that names the next cur.
        link = &cur->next;
        linkIsHead = 0;
        if (!cur->next.Length()) {
          pl->link = link;
          return 1;
        }
        cur = a->FollowRevision(cur, e);
        break;
      case REV_UP:
      case REV_IN:
        // The name belongs just before cur. With head 1.3, the name 1.4 stops here at once:
        // following is 1.3, link is the head and above is null.
        pl->following = cur;
        pl->link = link;
        pl->linkIsHead = linkIsHead;
        return 1;
      case REV_BRANCH: {
        pl->above = cur;
        pl->onBranch = 1;
        RcsListNode *found = nullptr;
        for (RcsListNode &b : cur->branches) {
          int c = RevCmp(name.Text(), b.rev.Text());
          if (c == REV_EQUAL || c == REV_BRANCH || c == REV_OUT) found = &b;
        }
        if (!found) {
          e->Set(ErrRcs::NoBranchTo) << name;
          return 0;
        }
        link = &found->rev;
        linkIsHead = 0;
        cur = a->FindRevision(found->rev, e);
        break;
      }
      default:
        *pl = RcsPlace();
        // No error is set here; callers tell this answer from a failure by testing e.
        return 0;
    }
  }
  // A failed lookup leaves cur null with e already set, so only a walk that used up its steps is
  // reported as a loop.
  if (cur && !e->Test()) e->Set(ErrRcs::Loop) << cur->name;
  return 0;
}

// RcsDelta

RcsDelta::~RcsDelta() {
  // The buffer comes from open_memstream, which allocates it for release with free.
  free(data);
}

void RcsDelta::Make(RcsArchive *a, const StrPtr &rev, const char *other, int flags, Error *e) {
  if (e->Test()) return;
  FileSys *old = LbrTakeScratch(FST_BINARY);
  RcsCkout co(a);
  co.Checkout(rev.Text(), e);
  if (!e->Test()) old->Open(FOM_WRITE, e);
  char buf[65536];
  int n;
  while (!e->Test() && (n = co.Read(buf, sizeof buf)) > 0) old->Write(buf, n, e);
  Error ce;
  // The file is closed in either case; after an earlier error, the one from closing goes to ce so
  // that the first is kept.
  old->Close(e->Test() ? &ce : e);
  if (!e->Test()) {
    Diff diff;
    const char *checkedOut = old->Name()->Text();
    if (flags == 2)
      diff.SetInput(other, checkedOut, "", e);
    else
      diff.SetInput(checkedOut, other, "", e);
    // Releases the result of an earlier Make before open_memstream overwrites the pointer.
    free(data);
    data = nullptr;
    size = 0;
    FILE *out = e->Test() ? nullptr : open_memstream(&data, &size);
    if (!e->Test() && !out) e->Sys("open_memstream", other);
    if (out) {
      diff.SetOutput(out);
      diff.DiffRcs();
      // Closing the stream is what makes data and size final, so neither is read before this.
      if (fclose(out) != 0 && !e->Test()) e->Sys("write", other);
    }
    if (e->Test()) e->Set(ErrRcs::DiffFailed) << other;
  }
  LbrGiveScratch(old);
  if (e->Test()) return;
  // An empty script means equal texts and is accepted. Anything else must start with an add or
  // delete command; otherwise its first line, cut to 127 bytes, goes into the message.
  if (size && data[0] != 'a' && data[0] != 'd') {
    const char *nl = (const char *)memchr(data, '\n', size);
    size_t n1 = nl ? (size_t)(nl - data) : size;
    if (n1 > 127) n1 = 127;
    StrBuf first;
    first.Set(data, (int)n1);
    e->Set(ErrRcs::Mangled) << first;
  }
}

// RcsCkin

RcsCkin::RcsCkin(RcsArchive *a, const char *newText, const StrPtr &rev, const StrPtr &log,
                 const StrPtr &author, const StrPtr &state, Error *e) {
  if (e->Test()) return;
  RcsPlace pl;
  if (!RcsFindInsert(a, rev, &pl, e) && !e->Test()) {
    // A name with no place in the tree would be dropped without a word.
    e->Set(ErrRcs::NoBranchTo) << rev;
  }
  if (!e->Test() && zqdebug.GetLevel(DT_RCS) > 1)
    printf("checkin new %s following %s\n", rev.Text(),
           pl.following ? pl.following->name.Text() : "none");
  if (!e->Test() && (!author.Length() || !state.Length())) e->Set(ErrRcs::EmptyAuthor);

  if (!e->Test() && pl.following) {
    // The new text comes to stand above following, whose delta must now start from it. Checking in
    // 1.4 over head 1.3 turns the whole text of 1.3 into the script from 1.4 back to 1.3.
    back.Make(a, pl.following->name, newText, 2, e);
  }
  if (!e->Test()) {
    if (pl.above)
      ahead.Make(a, pl.above->name, newText, 0, e);
    else
      full.Open(newText, e);
  }
  // Nothing below sets e, so the tree is changed completely or not at all.
  if (!e->Test()) {
    RcsRev *r = pl.existing ? pl.existing : a->AddRevision(rev, pl.above);
    char date[32];
    RcsDateNow(date);
    r->date.Set(date);
    r->author.Set(author);
    r->state.Set(state);
    r->log.Set(log.Text(), log.Length());
    if (pl.following) pl.following->text.SetRef(nullptr, back.Data(), back.Size(), RCS_RAW);
    if (pl.above)
      r->text.SetRef(nullptr, ahead.Data(), ahead.Size(), RCS_RAW);
    else
      r->text.SetRef(full.Text(), full.Text(), full.Size(), RCS_RAW);
    // The link is still valid after AddRevision, which moves pointers to revisions but not the
    // revisions themselves.
    pl.link->Set(rev);
    if (pl.following) r->next.Set(pl.following->name);
  }
  if (e->Test()) e->Set(ErrRcs::CheckinFailed) << newText << rev;
}

RcsCkin::~RcsCkin() {}

// RcsDelete

static int IsDeletedState(const StrPtr &s) {
  return s == "delete" || s == "deleted";
}

int RcsDropHead(RcsArchive *a, const StrPtr &name, Error *e) {
  if (e->Test()) return 0;
  RcsRev *r = a->FindRevision(name, e);
  if (e->Test()) return 0;
  if (!(a->head == name) || !r->branches.empty() || !r->next.Length()) return RcsDelete(a, name, e);
  RcsRev *below = a->FollowRevision(r, e);
  if (e->Test()) return 0;
  // The older text is kept as a delta from this one: it becomes whole.
  StrBuf text;
  {
    RcsCkout co(a);
    // Must run while the old head is in place, because the checkout starts there and applies the
    // delta of the older revision.
    co.Checkout(below->name.Text(), e);
    char buf[65536];
    int n;
    while (!e->Test() && (n = co.Read(buf, sizeof buf)) > 0) text.Append(buf, n);
  }
  if (e->Test()) return 0;
  // Set copies the bytes, as the local buffer goes on return. They are raw, since Read has already
  // collapsed "@@".
  below->text.Set(text.Text(), text.Length());
  a->head.Set(below->name);
  r->removed++;
  return 0;
}

int RcsDelete(RcsArchive *a, const StrPtr &name, Error *e) {
  if (e->Test()) return 0;
  RcsPlace pl;
  RcsFindInsert(a, name, &pl, e);
  if (e->Test()) return 0;
  if (!pl.existing) {
    e->Set(ErrRcs::NoDelete) << name;
    return 0;
  }
  RcsRev *r = pl.existing;
  // The mark is set even if the revision has to stay, so that a later deletion above it can take
  // it along.
  r->state.Set("deleted");
  // Branches grow from this revision's text: it stays.
  if (!r->branches.empty()) return 0;
  // Older revisions are rebuilt through this one, so it goes only when all below it are marked
  // deleted and have no branches. With head 1.2 over a live 1.1, deleting 1.2 only marks it.
  for (RcsRev *f = pl.following; f; f = f->next.Length() ? a->FollowRevision(f, e) : nullptr) {
    if (e->Test()) return 0;
    if (!IsDeletedState(f->state) || !f->branches.empty()) return 0;
  }
  int steps = 0;
  // Removes the revision and the whole chain below it. The step count ends a looped chain, and a
  // next name that is not found ends the walk quietly.
  for (RcsRev *f = r; f && steps++ <= a->RevCount();) {
    f->removed++;
    Error fe;
    f = f->next.Length() ? a->FindRevision(f->next, &fe) : nullptr;
  }
  // The link is a branch entry only for the first revision of a branch; further out it is a next
  // name, which is cleared instead.
  if (pl.above && pl.onBranch && pl.link != &pl.above->next) {
    // An emptied branch entry goes from the list.
    RcsList &bl = pl.above->branches;
    for (size_t i = 0; i < bl.size(); i++)
      if (&bl[i].rev == pl.link) {
        bl.erase(bl.begin() + (long)i);
        break;
      }
  } else {
    pl.link->Clear();
  }
  // Nonzero means the head link itself was cleared, so the trunk is gone.
  return pl.linkIsHead;
}
