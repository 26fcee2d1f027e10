// Merges of a workspace file during resolve: the material the server sends, collected in temporary
// files, decided automatically or by the user, and the chosen file installed.

#include "clientmerge.h"

#include <cstdio>

#include "clientmsg.h"
#include "clientuser.h"

namespace {

// Printed by ClientMerge2::Resolve through the user's Help. The closing nullptr is the only end
// mark in the table, so it must stay last. The answers listed here are matched by hand in that
// loop, so a new one needs both places.
const char *const kHelp2[] = {
    "Two-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only their file (overwrite yours).",
    "            ay              Keep only your file (ignore theirs).",
    "",
    "    Diff:",
    "            d               Diff their file against yours.",
    "",
    "    Edit:",
    "            et              Edit their file (read only).",
    "            ey              Edit your file (read/write).",
    "",
    "    Misc:",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    nullptr,
};

// The same kind of null-ended table for ClientMerge3::Resolve. ClientMerge32 shows it too, since
// it inherits that loop.
const char *const kHelp3[] = {
    "Three-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only their changes (overwrite yours).",
    "            ay              Keep only your changes (ignore theirs).",
    "            am              Keep the merged file.",
    "            ae              Keep the merged and edited file.",
    "            a               Keep the autoselected file.",
    "",
    "    Diff:",
    "            dt              Diff the base against their file.",
    "            dy              Diff the base against your file.",
    "            dm              Diff the base against the merged file.",
    "            d               Diff your file against the merged file.",
    "",
    "    Edit:",
    "            et              Edit their file (read only).",
    "            ey              Edit your file (read/write).",
    "            e               Edit the merged file (read/write).",
    "",
    "    Misc:",
    "            m               Run $ZQMERGE on base, theirs, yours and merged.",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    "The autoselected accept option is shown in brackets in the prompt.",
    nullptr,
};

// Asked before theirs replaces a file that holds the user's own changes. ClientMerge2 asks it for
// each "at", ClientMerge3 only when yours has chunks of its own or conflicts.
const char kOverride[] = "This overrides your changes: confirm accept (y/n)? ";

// Replaces `to` by `from` and keeps the file that took its place.
void InstallFile(FileSys *from, FileSys *to, Error *e) {
  // An error from an earlier step, such as the Chmod in Select, stops the install, so the
  // workspace file is left as it was.
  if (e->Test()) return;
  from->Rename(to, e);
  // The temporary was marked for deletion when it was made. The mark is lifted only once the
  // rename has worked, so a failed install still leaves the temporary to be cleaned up.
  if (!e->Test()) from->ClearDeleteOnClose();
}

}  // namespace

// ClientMerge

ClientMerge::~ClientMerge() {}

// Does nothing here because a two-way merge writes no markers. It exists so that clientOpenMerge
// can pass names to whichever kind of merge it made.
void ClientMerge::SetNames(StrPtr *, StrPtr *, StrPtr *) {}

void ClientMerge::SetShowAll() {}

// Lets Print work on a merge that was never given a user interface.
ClientUser *ClientMerge::Ui() {
  return ui ? ui : ClientUser::Console();
}

void ClientMerge::Print(const char *text) {
  Ui()->OutputInfo('0', text);
}

// Clears the error after showing it, so a failed diff or edit does not end the Resolve loop that
// called it.
void ClientMerge::PrintError(ClientUser *u, Error *e) {
  StrBuf text;
  e->Fmt(&text);
  u->OutputError(text.Text());
  e->Clear();
}

// The prompt's error stays in pe and the caller sees only a "no". The Resolve loops then prompt
// again, and return CMS_QUIT if that prompt fails as well.
int ClientMerge::Verify(ClientUser *u, const char *question, Error *) {
  for (;;) {
    StrBuf answer;
    Error pe;
    u->Prompt(StrRef(question), answer, 0, &pe);
    if (pe.Test()) return 0;
    if (!answer.Length()) continue;
    if (answer[0] == 'y' || answer[0] == 'Y') return 1;
    if (answer[0] == 'n' || answer[0] == 'N') return 0;
  }
}

// ClientMerger

ClientMerger::~ClientMerger() {}

ClientMerge *ClientMerger::Create(FileSysType type, MergeType mtype) {
  switch (mtype) {
    case CMT_TWOWAY:
      return new ClientMerge2(type);
    case CMT_NOBASE:
      return new ClientMerge32(type);
    default:
      return new ClientMerge3(type);
  }
}

// One object shared by all callers and built on first use, so nobody may delete it.
ClientMerger *ClientMerger::Default() {
  static ClientMerger merger;
  return &merger;
}

// ClientMerge2

ClientMerge2::ClientMerge2(FileSysType type) {
  // Yours is the workspace file itself and so is never marked for deletion; only theirs is a
  // temporary.
  yours = FileSys::Create(type);
  theirs = FileSys::Create(type);
  theirs->SetDeleteOnClose();
}

ClientMerge2::~ClientMerge2() {
  delete yours;
  delete theirs;
}

void ClientMerge2::Open(StrPtr *name, Error *e) {
  if (e->Test()) return;
  yours->Set(*name);
  theirs->MakeWorkspaceTemp(name->Text());
  theirs->Perms(FPM_RW);
  theirs->Open(FOM_WRITE, e);
}

void ClientMerge2::Write(StrPtr *data, StrPtr *, Error *e) {
  if (e->Test() || !data) return;
  theirs->Write(data, e);
}

void ClientMerge2::Close(Error *e) {
  theirs->Close(e);
}

// Acts on the workspace name, not on a temporary. clientCloseMerge calls it with "rw" before the
// decision and with the server's mode after Select, when the name may already hold the installed
// file.
void ClientMerge2::Chmod(const char *perms, Error *e) {
  if (e->Test()) return;
  yours->Chmod(perms, e);
}

// The force argument is ignored: files that differ are left for the user even under CMF_FORCE.
MergeStatus ClientMerge2::AutoResolve(MergeForce) {
  Error e;
  int differ = theirs->Compare(yours, &e);
  // A file that cannot be compared is no reason to throw yours away.
  if (!differ && !e.Test()) {
    Print("... files identical ...");
    return CMS_THEIRS;
  }
  Print("Must resolve manually.");
  return CMS_SKIP;
}

// Only CMS_THEIRS changes anything. For yours, skip and quit, the workspace file already is the
// wanted outcome.
void ClientMerge2::Select(MergeStatus stat, Error *e) {
  if (e->Test() || stat != CMS_THEIRS) return;
  theirs->Chmod(FPM_RW, e);
  InstallFile(theirs, yours, e);
}

MergeStatus ClientMerge2::Resolve(ClientUser *u, Error *) {
  SetUi(u);
  Print("Non-text file merge.");
  for (;;) {
    StrBuf answer;
    Error pe;
    u->Prompt(StrRef("Accept (at/ay) Edit (et/ey) Skip (s) Help (?): "), answer, 0, &pe);
    if (pe.Test()) return CMS_QUIT;
    char c0 = answer.Length() ? answer[0] : 0;
    // Missing characters become 0, so an empty answer matches no option and ends as an unknown
    // flag. There is no default choice here, unlike in the three-way loop.
    char c1 = answer.Length() > 1 ? answer[1] : 0;
    Error se;
    if (c0 == '?' || c0 == 'h') {
      u->Help(kHelp2);
    } else if (c0 == 'a' && c1 == 't') {
      if (Verify(u, kOverride, &se)) return CMS_THEIRS;
    } else if (c0 == 'a' && c1 == 'y') {
      return CMS_YOURS;
    } else if (c0 == 'd') {
      u->Diff(theirs, yours, 1, "", &se);
    } else if (c0 == 'e' && c1 == 't') {
      u->Edit(theirs, &se);
    } else if (c0 == 'e' && c1 == 'y') {
      u->Edit(yours, &se);
    } else if (c0 == 's') {
      return CMS_SKIP;
    } else {
      se.Set(ErrClient::UnknownFlag);
    }
    if (se.Test()) PrintError(u, &se);
  }
}

// ClientMerge3

ClientMerge3::ClientMerge3(FileSysType type)
    : yoursChunks(0),
      theirsChunks(0),
      conflictChunks(0),
      bothChunks(0),
      lastBits(0),
      markers(0),
      showAll(0),
      needNewline(0),
      namesSet(0) {
  yours = FileSys::Create(type);
  base = FileSys::Create(type);
  theirs = FileSys::Create(type);
  result = FileSys::Create(type);
  base->SetDeleteOnClose();
  theirs->SetDeleteOnClose();
  result->SetDeleteOnClose();
}

ClientMerge3::~ClientMerge3() {
  delete yours;
  delete base;
  delete theirs;
  delete result;
}

// The order of the table is fixed by Write, whose m indexes it: 0 original, 1 theirs, 2 yours, 3
// both, 4 end. CheckForMarkers compares lines with these same texts, so the names must not change
// once Write has put markers in the result.
void ClientMerge3::SetNames(StrPtr *b, StrPtr *t, StrPtr *y) {
  StrRef none;
  const StrPtr &bn = b ? *b : none;
  const StrPtr &tn = t ? *t : none;
  const StrPtr &yn = y ? *y : none;
  markertab[0].Set(">>>> ORIGINAL ");
  markertab[0] << bn;
  markertab[1].Set("==== THEIRS ");
  markertab[1] << tn;
  markertab[2].Set("==== YOURS ");
  markertab[2] << yn;
  markertab[3].Set("==== BOTH ");
  markertab[3] << tn << " " << yn;
  markertab[4].Set("<<<<");
  namesSet = 1;
}

void ClientMerge3::Open(StrPtr *name, Error *e) {
  if (e->Test()) return;
  // Fills the table when no names were given, because Write and CheckForMarkers read it without
  // checking.
  if (!namesSet) SetNames(nullptr, nullptr, nullptr);
  yours->Set(*name);
  base->MakeWorkspaceTemp(name->Text());
  theirs->MakeWorkspaceTemp(name->Text());
  result->MakeWorkspaceTemp(name->Text());
  base->Open(FOM_WRITE, e);
  if (!e->Test()) {
    result->Perms(FPM_RW);
    theirs->Open(FOM_WRITE, e);
    result->Open(FOM_WRITE, e);
  }
  // The counts belong to one run of Write calls, so they start again with each Open. The names and
  // showAll are settings and are kept.
  yoursChunks = theirsChunks = conflictChunks = bothChunks = 0;
  lastBits = markers = needNewline = 0;
}

// The bits say where a piece belongs: 1 base, 2 theirs, 4 yours, 8 result, 16 conflict. So 15 is
// text common to all, 10 a change in theirs, 12 one in yours and 14 the same change in both.
// Within a conflict, 17 is the base text, 26 theirs and 28 yours. Successive calls with equal bits
// continue one chunk.
void ClientMerge3::Write(StrPtr *data, StrPtr *bits, Error *e) {
  if (e->Test()) return;
  int b = bits ? bits->Atoi() : 0;

  if (lastBits && lastBits != b) {
    int m;
    switch (b) {
      case 10:
        theirsChunks++;
        m = 1;
        break;
      case 26:
        m = 1;
        break;
      case 12:
        yoursChunks++;
        m = 2;
        break;
      case 28:
        m = 2;
        break;
      case 14:
        bothChunks++;
        m = 3;
        break;
      case 15:
        m = 4;
        break;
      case 17:
        conflictChunks++;
        m = 0;
        break;
      default:
        m = 0;
        break;
    }
    // Markers go around conflicts, and around every change under showAll. The bits 15, 17, 26, 28,
    // 15 count one conflict and write four markers: original, theirs, yours, and the end marker
    // when common text returns.
    if (showAll || (b & 16) || (b == 15 && (lastBits & 16))) {
      // A marker must be a line of its own or CheckForMarkers would not match it, so text that
      // ended without a newline gets one first.
      if (needNewline) result->Write("\n", 1, e);
      result->Write(&markertab[m], e);
      result->Write("\n", 1, e);
      markers++;
      needNewline = 0;
    }
  }
  lastBits = b;

  // Comes after the counting, because a chunk without text, such as a deletion, still counts and
  // still gets its marker.
  if (!data || !data->Length()) return;
  if (b & 1) base->Write(data, e);
  if (b & 2) theirs->Write(data, e);
  // The base text of a conflict (17) lacks the result bit but is shown between the markers all the
  // same.
  if ((b & 8) || showAll || b == 17) {
    result->Write(data, e);
    needNewline = (*data)[data->Length() - 1] != '\n';
  }
}

void ClientMerge3::Close(Error *e) {
  base->Close(e);
  theirs->Close(e);
  result->Close(e);
}

void ClientMerge3::Chmod(const char *perms, Error *e) {
  if (e->Test()) return;
  yours->Chmod(perms, e);
}

// CMS_MERGED and CMS_EDIT install the same result file; they differ only in what is reported to
// the server.
void ClientMerge3::Select(MergeStatus stat, Error *e) {
  if (e->Test()) return;
  switch (stat) {
    case CMS_MERGED:
    case CMS_EDIT:
      InstallFile(result, yours, e);
      break;
    case CMS_THEIRS:
      theirs->Chmod(FPM_RW, e);
      InstallFile(theirs, yours, e);
      break;
    default:
      break;
  }
}

// The order of the tests matters. Conflicts come first because their pieces are not in the yours
// or theirs counts. With no yours chunks, theirs already holds every change, and the reverse holds
// for yours. With 2 yours and 1 theirs, CMF_SAFE skips, while CMF_AUTO and CMF_FORCE take the
// merged file.
MergeStatus ClientMerge3::AutoResolve(MergeForce force) {
  char line[160];
  snprintf(line, sizeof line, "Diff chunks: %d yours + %d theirs + %d both + %d conflicting",
           yoursChunks, theirsChunks, bothChunks, conflictChunks);
  Print(line);

  if (showAll && force == CMF_FORCE) return CMS_EDIT;
  if (conflictChunks) return force == CMF_FORCE ? CMS_EDIT : CMS_SKIP;
  if (!yoursChunks) return CMS_THEIRS;
  if (!theirsChunks) return CMS_YOURS;
  // Without conflicts, markers come from showAll, so the result is not fit to install unedited.
  if (markers) return force == CMF_FORCE ? CMS_EDIT : CMS_SKIP;
  return force == CMF_SAFE ? CMS_SKIP : CMS_MERGED;
}

// With no base, a difference cannot be credited to one side, so only the theirs count is used.
// Differing files are skipped unless forced; Resolve does force, so its suggestion is theirs, or
// the edit under showAll.
MergeStatus ClientMerge32::AutoResolve(MergeForce force) {
  char line[128];
  snprintf(line, sizeof line, "Diff chunks: %d between yours and theirs (no common base)",
           theirsChunks);
  Print(line);

  if (showAll && force == CMF_FORCE) return CMS_EDIT;
  if (!theirsChunks || force == CMF_FORCE) return CMS_THEIRS;
  return CMS_SKIP;
}

// Returns 0 for a failed read as well as for a file without markers, so the caller must test e
// before trusting the answer.
int ClientMerge3::CheckForMarkers(FileSys *f, Error *e) {
  if (e->Test()) return 0;
  f->Open(FOM_READ, e);
  if (e->Test()) return 0;
  int found = 0;
  StrBuf line;
  while (!found && f->ReadLine(&line, e) && !e->Test()) {
    // Every marker begins with one of these three characters, which spares most lines the five
    // comparisons.
    if (!line.Length() || (line[0] != '<' && line[0] != '>' && line[0] != '=')) continue;
    for (const StrBuf &m : markertab)
      if (line == m) found = 1;
  }
  Error ce;
  f->Close(&ce);
  return found;
}

MergeStatus ClientMerge3::Resolve(ClientUser *u, Error *) {
  SetUi(u);
  // Forced, so that the user is offered a definite choice where an unforced run would skip. The
  // call also prints the chunk counts.
  MergeStatus suggest = AutoResolve(CMF_FORCE);

  for (;;) {
    const char *def;
    switch (suggest) {
      case CMS_MERGED:
        def = "am";
        break;
      case CMS_EDIT:
        // While markers remain, the default is to edit; once they are gone, it is to accept the
        // edited file.
        def = markers ? "e" : "ae";
        break;
      case CMS_THEIRS:
        def = "at";
        break;
      case CMS_YOURS:
        def = "ay";
        break;
      default:
        def = "s";
        break;
    }
    char msg[128];
    snprintf(msg, sizeof msg, "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) [%s]: ", def);

    StrBuf answer;
    Error pe;
    u->Prompt(StrRef(msg), answer, 0, &pe);
    if (pe.Test()) return CMS_QUIT;
    // An empty answer takes the default, which also guarantees that answer[0] exists.
    if (!answer.Length()) answer.Set(def);
    char c0 = answer[0];
    char c1 = answer.Length() > 1 ? answer[1] : 0;

    Error se;
    if (c0 == '?' || c0 == 'h') {
      u->Help(kHelp3);
    } else if (c0 == 'a') {
      // A bare "a" takes the suggestion, with the questions of its kind.
      if (c1 != 'm' && c1 != 'e' && c1 != 't' && c1 != 'y') {
        // Any other second letter counts as a bare "a". A suggested edit is not returned at once
        // but goes through the "ae" branch, which asks about remaining markers.
        if (suggest != CMS_EDIT) return suggest;
        c1 = 'e';
      }
      if (c1 == 'm') {
        if (suggest != CMS_EDIT ||
            Verify(u, "Use 'ae' to indicate original edits: confirm accept merge (y/n)? ", &se))
          return CMS_MERGED;
      } else if (c1 == 'e') {
        if (!markers || Verify(u, "There are still change markers: confirm accept (y/n)? ", &se))
          return CMS_EDIT;
      } else if (c1 == 't') {
        // Chunks made alike on both sides are not asked about, since theirs contains them too.
        if ((!yoursChunks && !conflictChunks) || Verify(u, kOverride, &se)) return CMS_THEIRS;
      } else {
        return CMS_YOURS;
      }
    } else if (c0 == 'd') {
      if (c1 == 't')
        u->Diff(base, theirs, 1, "", &se);
      else if (c1 == 'y')
        u->Diff(base, yours, 1, "", &se);
      else if (c1 == 'm')
        u->Diff(base, result, 1, "", &se);
      else
        u->Diff(yours, result, 1, "", &se);
    } else if (c0 == 'e' && c1 == 't') {
      u->Edit(theirs, &se);
    } else if (c0 == 'e' && c1 == 'y') {
      u->Edit(yours, &se);
    } else if (c0 == 'e' || c0 == 'm') {
      if (c0 == 'e')
        u->Edit(result, &se);
      else
        u->Merge(base, theirs, yours, result, &se);
      // The markers are taken as gone only when the edit worked and the scan ran to its end
      // without finding one. On any failure the count stays, and with it the question before "ae".
      if (!se.Test() && markers && !CheckForMarkers(result, &se) && !se.Test()) markers = 0;
      suggest = CMS_EDIT;
    } else if (c0 == 's') {
      return CMS_SKIP;
    } else {
      se.Set(ErrClient::UnknownFlag);
    }
    if (se.Test()) PrintError(u, &se);
  }
}
