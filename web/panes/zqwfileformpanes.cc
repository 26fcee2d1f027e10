// The forms of the file operations: open for edit, delete and add, reopen with a file type, lock,
// unlock, revert and sync.

#include "zqwfileformpanes.h"

#include <cstring>

namespace {

// A missing variable equals no value, not even an empty one.
bool Is(StrDict *record, const char *name, const char *value) {
  StrPtr *v = record->GetVar(name);
  return v && *v == value;
}

// A missing variable comes back as an empty string, so callers can use the result without a null
// test.
StrBuf Value(StrDict *record, const char *name) {
  StrBuf out;
  if (StrPtr *v = record->GetVar(name)) out.Set(*v);
  return out;
}

}  // namespace

// The family's shared steps

zqwFileFormPane::zqwFileFormPane(zqwView &v, zqwRequest &r, const char *n, AllCommands a,
                                 const char *t)
    : zqwSpecEditPane(v, r), name(n), action(a), title(t), listStarted(0) {}

// The form posts to the page's own node under this pane's action, so the same path serves both to
// show the form and to carry it out.
void zqwFileFormPane::GetAction(StrBuf &t, StrBuf &url) {
  t.Set(title);
  StrBuf node;
  NodeURL(node);
  zqwURL::ConstructURL(url, node.Text(), action, nullptr);
}

void zqwFileFormPane::Line(zqwHtml markup) {
  request << markup << "\n"_html;
}

// Opens the FORM and DL that FormClose ends; a pane that calls this must reach FormClose on each
// way out, including after a fatal error.
void zqwFileFormPane::FormHead() {
  StrBuf t, url;
  GetAction(t, url);
  zqwStrBuf out;
  out << "<!-- BEGIN "_html << name << " PANE -->\n"_html
      << "<FORM METHOD=\"POST\" ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\""_html;
  out.AppendURL(url);
  out << "\">\n"_html
      << "<DL>\n"_html;
  request << out;
}

void zqwFileFormPane::FormClose() {
  zqwStrBuf out;
  out << "</DL>\n"_html
      << "</FORM>\n"_html
      << "<!-- END "_html << name << " PANE -->\n"_html;
  request << out;
}

// User and client must both match: a changelist of the same user in another client is not offered.
// If one of the four values is missing the answer is no.
bool zqwFileFormPane::OwnChange(StrDict *record) {
  StrPtr *u = record->GetVar("user");
  StrPtr *c = record->GetVar("client");
  StrPtr *me = request.GetUser();
  StrPtr *ws = request.GetClient();
  return u && c && me && ws && *u == *me && *c == *ws;
}

// The OPTION has no VALUE, so the browser submits its text, here the bare changelist number.
void zqwFileFormPane::ChangeOption(StrDict *record) {
  zqwStrBuf out;
  out << "      <OPTION>"_html << record->GetVar("change") << "\n"_html;
  request << out;
}

void zqwFileFormPane::HiddenPath(bool dd) {
  zqwStrBuf out;
  out << (dd ? "    <DD><INPUT TYPE=hidden NAME=\"Path\" VALUE=\""_html
             : "    <INPUT TYPE=hidden NAME=\"Path\" VALUE=\""_html)
      << request.GetDepotPath() << "\">\n"_html;
  request << out;
}

// Shares the radio name Files with the other file choices, so the browser lets only one be picked.
// A caller passes true only when this is to be the preselected one. The label is written as
// markup.
void zqwFileFormPane::FilesIn(bool checked, const char *label) {
  zqwStrBuf out;
  out << (checked ? "  <DD><INPUT TYPE=radio checked NAME=Files VALUE=\"in\">"_html
                  : "  <DD><INPUT TYPE=radio NAME=Files VALUE=\"in\">"_html)
      << zqwHtml::Trusted(StrRef(label)) << request.GetDepotPath() << "\n"_html;
  request << out;
  DepthList();
}

// These options have no VALUE either, so their wording is what gets submitted as dirVal; changing
// the text changes the form's data.
void zqwFileFormPane::DepthList(const char *indent) {
  zqwStrBuf out;
  zqwHtml in = zqwHtml::Trusted(StrRef(indent));
  out << in << "<SELECT NAME=dirVal>\n"_html << in << "  <OPTION>and subdirectories\n"_html << in
      << "  <OPTION>at this level only\n"_html << in << "</SELECT>\n"_html;
  request << out;
}

// Called ahead of each file, but only the first call prints, so a form without files gets no empty
// heading. The flag also tells End that there is a nested DL to close.
void zqwFileFormPane::StartList() {
  if (listStarted) return;
  Line("  <DD><INPUT TYPE=radio NAME=Files VALUE=\"selected\">Selected Files"_html);
  Line("    <DL>"_html);
  listStarted = 1;
}

// The name appears twice, as the value to submit and as the text to read. Boxes start checked, so
// picking "Selected Files" takes the whole list unless some are cleared.
void zqwFileFormPane::CheckboxLine(const StrPtr &file) {
  zqwStrBuf out;
  out << "      <DD><INPUT TYPE=checkbox checked NAME=File VALUE=\""_html << file << "\">"_html
      << file << "\n"_html;
  request << out;
}

void zqwFileFormPane::HiddenFileLine(const StrPtr &file) {
  zqwStrBuf out;
  out << "      <DD><INPUT TYPE=hidden NAME=File VALUE=\""_html << file << "\">\n"_html;
  request << out;
}

// With a single file the error is shown and the requested path is still added as a hidden File
// field, so the form keeps its target although no record supplied one. With several files the
// error is only reported.
void zqwFileFormPane::FileError(Error *err, bool singleFile) {
  if (!singleFile) {
    DoHandleError(err, true);
    return;
  }
  DoHandleError(err, false);
  listStarted = 1;
  HiddenFileLine(request.GetDepotPath());
}

// A single file needs no choice, so its name is plain text and a hidden field submits it.
void zqwFileFormPane::SingleFileLines(const StrPtr &file) {
  zqwStrBuf out;
  out << "      <DD>"_html << file << "\n"_html;
  request << out;
  HiddenFileLine(file);
}

// Edit, and delete and revert that differ from it in a few steps

zqwEditPane::zqwEditPane(zqwView &v, zqwRequest &r, bool single)
    : zqwEditPane(v, r, single, "EDIT", (AllCommands)87, "Edit") {}

// Also takes the name, action and title, so that panes derived from this one can supply their own.
// phase is 0 while changelists arrive, 1 while files arrive and 2 once the form is closed; End
// moves it on.
zqwEditPane::zqwEditPane(zqwView &v, zqwRequest &r, bool single, const char *n, AllCommands a,
                         const char *t)
    : zqwFileFormPane(v, r, n, a, t),
      phase(0),
      singleFile(single),
      headerDone(0),
      changeListOpen(0) {}

void zqwEditPane::HeadOptions() {
  Line("  <DT><b>Options:</b>"_html);
  Line("  <DD><INPUT TYPE=checkbox NAME=OptionFt VALUE=\"filetype\">Open using file type"_html);
  Line("    <INPUT TYPE=text NAME=\"filetypeVal\" SIZE=\"15\" VALUE=\"\">"_html);
}

// The pane is fed in two passes, so a second Begin must not open another form.
void zqwEditPane::Begin() {
  if (headerDone) return;
  FormHead();
  Line("  <DT><b>Command:</b>"_html);
  Line("  <DD>"_html);
  Line(zqwHtml::Trusted(StrRef(Button())));
  HeadOptions();
  headerDone = 1;
}

// The same method receives both kinds of record, and phase says which: changelists first, files
// after the first End. Records that arrive once the form is closed are ignored.
void zqwEditPane::Render(StrDict *record) {
  if (phase == 0) {
    if (!OwnChange(record)) return;
    // The selector is opened by the first changelist that belongs to the user and client, so
    // without one it does not appear at all. End uses the flag to close it.
    if (!changeListOpen) {
      ChangelistHeading();
      Line(zqwHtml::Trusted(StrRef(ChangelistLabel())));
      Line("    <SELECT NAME=changelistVal>"_html);
      Line("      <OPTION>default"_html);
      changeListOpen = 1;
    }
    ChangeOption(record);
    return;
  }
  if (phase != 1) return;
  StrBuf file = Value(record, "depotFile");
  // A single file skips KeepRecord: the page names it outright, so it is listed whatever its
  // state.
  if (singleFile) {
    SingleFileLines(file);
    return;
  }
  if (!KeepRecord(record)) return;
  // Opening the list comes before the limit check, so the "Selected Files" heading is there even
  // when the limit holds back the file itself.
  StartList();
  if (CheckContentLimit()) return;
  CheckboxLine(file);
}

// Files already opened are left out. One deleted at head stays only while the workspace still has
// a revision: haveRev 4 with headAction delete is kept, the same without haveRev is dropped.
bool zqwEditPane::KeepRecord(StrDict *record) {
  if (record->GetVar("action")) return false;
  return record->GetVar("haveRev") || !Is(record, "headAction", "delete");
}

void zqwEditPane::FilesSection() {
  Line("  <DT><b>Files:</b>"_html);
  HiddenPath(true);
  if (!singleFile) FilesIn(true);
}

// Called once after each pass. The first call ends the changelists and writes the Files section,
// the second closes the list and the form; further calls do nothing.
void zqwEditPane::End() {
  if (phase == 0) {
    // The SELECT has to be closed before the Files section starts, or the fields there would fall
    // inside it.
    if (changeListOpen) Line("    </SELECT>"_html);
    FilesSection();
    phase = 1;
    // After a fatal error the form is closed at once rather than waiting for the file pass; phase
    // 2 then keeps a later End from closing it again.
    if (fatal) {
      FormClose();
      phase = 2;
    }
    return;
  }
  if (phase == 1) {
    if (listStarted) Line("    </DL>"_html);
    FormClose();
    phase = 2;
  }
}

void zqwEditPane::HandleError(Error *err) {
  FileError(err, singleFile);
}

// Revert offers no file type; in its place is the choice to restrict it to unchanged files.
void zqwRevertPane::HeadOptions() {
  Line("  <DT><b>Options:</b>"_html);
  Line(
      "  <DD><INPUT TYPE=checkbox NAME=OptionUnch VALUE=\"unchanged\">Restrict to unchanged "
      "files"_html);
}

// Adds an "All Files" choice to the same radio group and offers the directory choice without
// looking at singleFile. The directory choice is the preselected one.
void zqwRevertPane::FilesSection() {
  Line("  <DT><b>Files:</b>"_html);
  HiddenPath(false);
  Line("  <DD><INPUT TYPE=radio NAME=Files VALUE=\"all\">All Files"_html);
  FilesIn(true);
}

// Reopen with a file type

zqwFTypePane::zqwFTypePane(zqwView &v, zqwRequest &r, bool single)
    : zqwFileFormPane(v, r, "FILE TYPE", (AllCommands)96, "Reopen"),
      singleFile(single),
      headerDone(0) {}

// There is no changelist choice here, so the Files section is written straight away instead of
// waiting for an End.
void zqwFTypePane::Begin() {
  if (headerDone) return;
  FormHead();
  Line("  <DT><b>Command:</b>"_html);
  Line("  <DD>"_html);
  Line("<INPUT TYPE=submit VALUE=\"Reopen\">"_html);
  Line("  <DT><b>Options:</b>"_html);
  Line("  <DD>Reopen using file type"_html);
  Line("    <INPUT TYPE=text NAME=\"filetypeVal\" SIZE=\"15\" VALUE=\"\">"_html);
  Line("  <DT><b>Files:</b>"_html);
  HiddenPath(false);
  if (!singleFile) FilesIn(true);
  headerDone = 1;
}

// Needs no phase, since each record is a file, and it applies no filter of its own: whatever the
// command returns is listed.
void zqwFTypePane::Render(StrDict *record) {
  StrBuf file = Value(record, "depotFile");
  if (singleFile) {
    SingleFileLines(file);
    return;
  }
  StartList();
  if (CheckContentLimit()) return;
  CheckboxLine(file);
}

void zqwFTypePane::End() {
  if (listStarted) Line("    </DL>"_html);
  FormClose();
}

void zqwFTypePane::HandleError(Error *err) {
  FileError(err, singleFile);
}

// Lock and unlock

zqwLockPane::zqwLockPane(zqwView &v, zqwRequest &r, bool u)
    : zqwFileFormPane(v, r, u ? "UNLOCK" : "LOCK", (AllCommands)(u ? 92 : 91),
                      u ? "Unlock" : "Lock"),
      unlock(u),
      phase(0),
      headerDone(0) {}

// The changelist SELECT is opened here without waiting for a record, so it is still open
// throughout phase 0. End and RenderError both rely on that when they close it.
void zqwLockPane::Begin() {
  if (headerDone) return;
  FormHead();
  Line("  <DT><b>Command:</b>"_html);
  Line("  <DD>"_html);
  Line(unlock ? "<INPUT TYPE=submit VALUE=\"Unlock\">"_html
              : "<INPUT TYPE=submit VALUE=\"Lock\">"_html);
  Line("  <DT><b>Files:</b>"_html);
  HiddenPath(false);
  Line(unlock ? "  <DD><INPUT TYPE=radio checked NAME=Files VALUE=\"changelist\">Unlock files in "
                "changelist"_html
              : "  <DD><INPUT TYPE=radio checked NAME=Files VALUE=\"changelist\">Lock files in "
                "changelist"_html);
  Line("    <SELECT NAME=changelistVal>"_html);
  Line("      <OPTION>default"_html);
  headerDone = 1;
}

void zqwLockPane::Render(StrDict *record) {
  if (phase == 0) {
    if (OwnChange(record)) ChangeOption(record);
    return;
  }
  if (phase != 1) return;
  // One pane serves both operations: unlocking lists the files that carry ourLock, locking lists
  // those that do not. With unlock set and no ourLock the record is skipped.
  bool locked = record->GetVar("ourLock") != nullptr;
  if (locked != (bool)unlock) return;
  if (CheckContentLimit()) return;
  StartList();
  CheckboxLine(Value(record, "depotFile"));
}

void zqwLockPane::End() {
  // A fatal error in the changelist pass goes to the branch below instead, which does not close
  // the SELECT; RenderError does that before its message.
  if (!fatal && phase == 0) {
    Line("    </SELECT>"_html);
    // Passed false because Begin has already preselected the changelist choice in the same radio
    // group.
    FilesIn(false);
    phase = 1;
    return;
  }
  if (fatal || phase == 1) {
    if (listStarted) Line("    </DL>"_html);
    FormClose();
    phase = 2;
  }
}

void zqwLockPane::RenderError(const char *text, bool escape) {
  // The changelist list that Begin opened is closed before the message.
  if (phase == 0) Line("    </SELECT>"_html);
  RenderErrorList(text, escape);
}

// Open for add

zqwAddPane::zqwAddPane(zqwView &v, zqwRequest &r, bool single)
    : zqwFileFormPane(v, r, "ADD", (AllCommands)85, "Add Files"),
      phase(0),
      changeListOpen(0),
      fileCount(0),
      singleFile(single) {}

void zqwAddPane::Begin() {
  if (phase != 0) return;
  FormHead();
  Line("  <DT><b>Command:</b>"_html);
  Line("  <DD>"_html);
  Line("<INPUT TYPE=submit VALUE=\"Open for add\">"_html);
  Line("  <DT><b>Options:</b>"_html);
  Line("  <DD><INPUT TYPE=checkbox NAME=OptionFt VALUE=\"filetype\">Open using filetype"_html);
  Line("    <INPUT TYPE=text NAME=\"filetypeVal\" SIZE=\"15\" VALUE=\"\">"_html);
}

void zqwAddPane::Candidate(const StrPtr &file) {
  // Counted before the limit check, so files held back by the limit still keep End from reporting
  // that nothing was found.
  fileCount++;
  zqwStrBuf out;
  if (singleFile) {
    out << "    <DD>"_html << file << "\n"_html
        << "    <DD><INPUT TYPE=hidden NAME=File VALUE=\""_html << file << "\">\n"_html;
  } else {
    if (CheckContentLimit()) return;
    out << "    <DD><INPUT TYPE=checkbox checked NAME=\"File\" VALUE=\""_html << file << "\">"_html
        << file << "\n"_html;
  }
  request << out;
}

// In the first pass this fills the changelist selector. In the second only a few candidates come
// as records; files unknown to the server arrive as warnings through HandleError.
void zqwAddPane::Render(StrDict *record) {
  if (phase != 1) {
    if (!OwnChange(record)) return;
    if (!changeListOpen) {
      Line(
          "  <DD><INPUT TYPE=checkbox NAME=OptionChg VALUE=\"changelist\">Put opened files in "
          "changelist"_html);
      Line("    <SELECT NAME=changelistVal>"_html);
      Line("      <OPTION>default"_html);
      changeListOpen = 1;
    }
    ChangeOption(record);
    return;
  }
  StrBuf file = Value(record, "clientFile");
  // Among several files, a known one can be added again only if it is deleted at head while the
  // workspace still has a revision. A single file passes without this test.
  if (!singleFile && !(Is(record, "headAction", "delete") && record->GetVar("haveRev"))) return;
  Candidate(file);
}

// For this pane a "no such file" warning is the normal sign of a new file, so it is turned into a
// candidate. Whatever has neither marker is reported as an error.
void zqwAddPane::HandleError(Error *err) {
  StrBuf text;
  err->Fmt(&text);
  const char *marker = nullptr;
  if (err->GetSeverity() == E_WARN && err->GetGeneric() == EV_EMPTY) {
    marker = strstr(text.Text(), "- no such file");
    if (!marker) marker = strstr(text.Text(), "- file(s) not in client");
  }
  if (!marker) {
    DoHandleError(err, true);
    return;
  }
  BeginOnce();
  // The name runs up to the blank before the marker.
  int n = (int)(marker - text.Text()) - 1;
  // For "/ws/new.c - no such file" the marker is at offset 10, so n is 9 and the name is
  // "/ws/new.c". A marker at the very start would give -1, which is raised to 0 for an empty name.
  StrBuf file(StrRef(text.Text(), n > 0 ? n : 0));
  Candidate(file);
}

void zqwAddPane::End() {
  if (phase == 0) {
    if (changeListOpen) Line("    </SELECT>"_html);
    // With a fatal error the file pass is given up: the form is closed here, and phase 2 makes
    // later calls do nothing.
    if (fatal) {
      FormClose();
      phase = 2;
      return;
    }
    Line("  <DT><b>Files:</b>"_html);
    if (!singleFile) HiddenPath(false);
    phase = 1;
    return;
  }
  if (phase != 1) return;
  // No candidate came from either Render or HandleError. The message is written while the form is
  // still open, and with escaping on because it contains the path.
  if (!fileCount) {
    StrBuf m;
    if (singleFile) {
      m.Append(&request.GetDepotPath());
      m.Append(": can't add existing file.");
    } else {
      m.Set("No new files found in ");
      m.Append(&request.GetDepotPath());
      m.Append(".");
    }
    RenderError(m.Text(), true);
  }
  FormClose();
  phase = 2;
}

// Sync

zqwSyncPane::zqwSyncPane(zqwView &v, zqwRequest &r, bool single, bool remove)
    : zqwFileFormPane(v, r, "SYNC", (AllCommands)86, "Sync"),
      singleFile(single),
      removeFiles(remove) {}

void zqwSyncPane::Begin() {
  FormHead();
  Line("  <DT><b>Command:</b>"_html);
  Line("  <DD>"_html);
  // The two hidden formActions values repeat the names of the submit buttons, so they must be kept
  // in step with them.
  Line("      <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"preview\">"_html);
  Line("      <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"sync\">"_html);
  if (removeFiles) {
    Line("      <INPUT TYPE=submit NAME=\"preview\" VALUE=\"Preview Remove\">"_html);
    Line("      <INPUT TYPE=submit NAME=\"sync\" VALUE=\"Remove\">"_html);
    // Removal is a sync to revision "none". The hidden fields have the same names as the choices
    // in the other branch, so both forms submit Option and revVal.
    Line("  <INPUT TYPE=hidden NAME=\"Option\" VALUE=\"rev\">"_html);
    Line("  <INPUT TYPE=hidden NAME=\"revVal\" VALUE=\"none\">"_html);
  } else {
    Line("      <INPUT TYPE=submit NAME=\"preview\" VALUE=\"Preview Sync\">"_html);
    Line("      <INPUT TYPE=submit NAME=\"sync\" VALUE=\"Sync\">"_html);
    Line("  <DT><b>Options:</b>"_html);
    Line("  <DD><INPUT TYPE=radio checked NAME=Option VALUE=\"default\">Head Revision"_html);
    Line("  <DD><INPUT TYPE=radio NAME=Option VALUE=\"rev\">Revision Number"_html);
    Line("    <INPUT TYPE=text Name=revVal SIZE=\"8\" VALUE=\"\">"_html);
    Line("  <DD><INPUT TYPE=radio NAME=Option VALUE=\"at\">Label, Changelist or Date"_html);
    Line("    <INPUT TYPE=text Name=atVal SIZE=\"20\" VALUE=\"\">"_html);
    Line("  <DD><INPUT TYPE=radio NAME=Option VALUE=\"have\">Same Revision"_html);
    Line("  <DD><INPUT TYPE=checkbox NAME=Force VALUE=\"force\\\">Force"_html);
  }
  Line("  <DT><b>Files:</b>"_html);
  HiddenPath(false);
  if (!singleFile) {
    // The remove form leaves this choice out, so removal is always limited to the directory or to
    // selected files.
    if (!removeFiles) Line("  <DD><INPUT TYPE=radio NAME=Files VALUE=\"all\">All Files"_html);
    FilesIn(true);
  }
}

void zqwSyncPane::Render(StrDict *record) {
  StrBuf file = Value(record, "depotFile");
  if (singleFile) {
    SingleFileLines(file);
    return;
  }
  // A file opened for add or branch is left out, and so is one deleted at head that the workspace
  // does not have, as there is nothing to fetch or remove.
  if (Is(record, "action", "add") || Is(record, "action", "branch")) return;
  if (!record->GetVar("haveRev") && Is(record, "headAction", "delete")) return;
  // Removal also needs a revision in the workspace and no open action: haveRev 2 without an action
  // is listed, but haveRev 2 opened for edit is not.
  if (removeFiles && (record->GetVar("action") || !record->GetVar("haveRev"))) return;
  StartList();
  if (CheckContentLimit()) return;
  CheckboxLine(file);
}

void zqwSyncPane::HandleError(Error *err) {
  FileError(err, singleFile);
}

// There is a single pass of file records and no changelist pass, so the form is closed here
// without a phase test.
void zqwSyncPane::End() {
  if (listStarted) Line("    </DL>"_html);
  FormClose();
}
