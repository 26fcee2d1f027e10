// The pending changelist page and the submit selection.

#include "zqwpendingpanes.h"

#include <cstring>

namespace {

// A missing value on either side counts as different, so a record lacking the field, or a request
// lacking a user or client, fails the test instead of being dereferenced.
bool Same(StrPtr *a, StrPtr *b) {
  return a && b && *a == *b;
}

}  // namespace

// phase tells which command's output is being taken: 0 the form, 1 the opened files, 2 the other
// changelists; End moves it on. filesRowPending and moveListPending start at 1 and drop to 0 once
// the Files row or the move list has been opened, so later steps read 1 as nothing written yet.
zqwChangePendingEditPane::zqwChangePendingEditPane(zqwView &v, zqwRequest &r, bool off)
    : zqwSpecEditPane(v, r),
      phase(0),
      ownerTestOff(off),
      filesRowPending(1),
      moveListPending(1),
      foreign(0) {}

void zqwChangePendingEditPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Edit Changelist");
  zqwURL::ConstructURL(url, nullptr, (AllCommands)6, nullptr);
}

// The form's own Files list is left out because the second command's records draw the Files row.
// The base Render still writes a hidden copy when the field has rq set.
int zqwChangePendingEditPane::IgnoreField(const char *name) {
  return !strcmp(name, "Files");
}

// The FORM and TABLE are opened in phase 0 and stay open across the commands, so a Begin in a
// later phase must write nothing.
void zqwChangePendingEditPane::Begin() {
  if (phase == 0) zqwSpecEditPane::Begin();
}

void zqwChangePendingEditPane::Render(StrDict *values) {
  if (phase == 0) {
    // foreign has to be settled before the base Render runs, because that calls CustomField, which
    // reads it to choose between plain text and a TEXTAREA. A form without a User value counts as
    // foreign too, unless ownerTestOff is set.
    if (!ownerTestOff && !Same(values->GetVar("User"), request.GetUser())) foreign = 1;
    zqwSpecEditPane::Render(values);
    return;
  }
  if (phase == 1) {
    // On the user's own changelist, files opened by others are passed over; a foreign one shows
    // them all. Both early returns come before the Files row is opened, so filesRowPending drops
    // to 0 only when a file is about to be listed.
    if (!foreign && !Same(values->GetVar("user"), request.GetUser())) return;
    if (CheckContentLimit()) return;
    zqwStrBuf out;
    if (filesRowPending) {
      out << "    <TR>\n"_html
          << "      <TD VALIGN=top><B>Files:</B></TD>\n"_html
          << "      <TD COLSPAN=5><FONT SIZE=\"-1\">\n"_html;
      filesRowPending = 0;
    }
    StrBuf file;
    if (StrPtr *f = values->GetVar("depotFile")) file.Set(*f);
    // The file's history, on a URL of its own path: a link relative to
    // the page would land under the page's directory.
    StrBuf url, base;
    // In depot mode 2 the base is built in a chain, each call starting from the result of the one
    // before: md with d, cd with //, wr without a value, and last the file as path.
    if (request.GetDepotMode() == 2) {
      StrBuf b1, b2, b3;
      request.UseNewBaseOnly(b1, nullptr, "md", "d");
      request.UseNewBaseOnly(b2, b1.Text(), "cd", "//");
      request.UseNewBaseOnly(b3, b2.Text(), "wr", nullptr);
      request.UseNewBaseAndNode(base, b3.Text(), "path", file.Text());
    } else {
      request.UseNewBaseAndNode(base, nullptr, "path", file.Text());
    }
    zqwURL::ConstructURL(url, base.Text(), AC_FILELOG, nullptr);
    // Without checkboxes a foreign changelist can be read, but it posts no Files values.
    if (!foreign)
      out << "      <INPUT TYPE=checkbox checked NAME=\"Files\" VALUE=\""_html << file
          << "\">"_html;
    out << "<A HREF=\""_html;
    out.AppendURL(url);
    out << "\">"_html << file << "</A>#"_html << values->GetVar("rev") << " "_html
        << values->GetVar("type") << " "_html << values->GetVar("action") << "<BR>\n"_html;
    request << out;
    return;
  }
  // Phase 2: the user's other pending changelists on this client.
  if (errorShown || filesRowPending || foreign) return;
  if (!Same(values->GetVar("user"), request.GetUser()) ||
      !Same(values->GetVar("client"), request.GetClient()))
    return;
  StrPtr *arg = request.GetDynArg("arg");
  StrPtr *change = values->GetVar("change");
  // With arg the page edits an existing changelist: End has opened the list after phase 1, and the
  // changelist itself is skipped as a target. Without arg the first record to get this far opens
  // the cell and the SELECT, so a user with no other pending changelist gets no empty list.
  if (arg) {
    if (Same(change, arg)) return;
  } else if (moveListPending) {
    request << "      <TD VALIGN=top ROWSPAN=2>\n"_html;
    ReopenButton();
    moveListPending = 0;
  }
  if (moveListPending) return;
  zqwStrBuf out;
  out << "          <OPTION>"_html << change << "\n"_html;
  request << out;
}

void zqwChangePendingEditPane::ReopenButton() {
  request << "        <INPUT TYPE=submit NAME=\"reopen\""_html
          << " VALUE=\"Move to Changelist\">\n"_html
          << "        <SELECT NAME=changelistVal>\n"_html;
}

void zqwChangePendingEditPane::Close() {
  request << "  </TABLE>\n"_html
          << "</FORM>\n"_html
          << "<!-- END CHANGEPENDINGEDIT PANE -->\n"_html;
}

// Opens the button row without closing it: End adds the delete or move cells after phase 1 and the
// revert cells after phase 2, then ends the row.
void zqwChangePendingEditPane::DrawSubmitButton() {
  request << "    <TR>\n"_html
          << "      <TD>\n"_html;
  // The values are the NAMEs of submit buttons and are written whether or not the button itself is
  // drawn; revert is added in End beside its own button.
  static const zqwHtml kActions[] = {" VALUE=\"change\">"_html, " VALUE=\"submit\">"_html,
                                     " VALUE=\"delete\">"_html, " VALUE=\"reopen\">"_html};
  for (const zqwHtml &a : kActions)
    request << "        <INPUT TYPE=hidden NAME=\"formActions\""_html << a << "\n"_html;
  request << "      </TD>\n"_html
          << "      <TD VALIGN=top ROWSPAN=2>\n"_html
          << "        <INPUT TYPE=submit NAME=\"change\""_html
          << (request.GetDynArg("arg") ? " VALUE=\"Update Changelist\">"_html
                                       : " VALUE=\"Create Changelist\">"_html)
          << "\n"_html
          << "      </TD>\n"_html;
  if (!filesRowPending)
    request << "      <TD VALIGN=top ROWSPAN=2>\n"_html
            << "        <INPUT TYPE=submit NAME=\"submit\""_html
            << " VALUE=\"Submit\">"_html
            << "\n"_html
            << "      </TD>\n"_html;
}

void zqwChangePendingEditPane::End() {
  if (fatal) {
    Close();
    return;
  }
  if (phase == 0) {
    phase = 1;
    return;
  }
  StrPtr *arg = request.GetDynArg("arg");
  if (phase == 1) {
    if (!errorShown && !foreign) {
      if (!filesRowPending)
        request << "      </FONT></TD>\n"_html
                << "    </TR>\n"_html;
      DrawSubmitButton();
      // An existing changelist with files gets the move list here, with default as its first
      // choice, and phase 2 adds the rest. One without files gets the delete button instead. The
      // two exclude each other, so changelistVal is either the SELECT or the hidden field.
      if (!filesRowPending && arg) {
        request << "      <TD VALIGN=top ROWSPAN=2>\n"_html;
        ReopenButton();
        request << "          <OPTION>default\n"_html;
        moveListPending = 0;
      }
      if (filesRowPending && arg) {
        zqwStrBuf out;
        out << "      <TD VALIGN=top ROWSPAN=2>\n"_html
            << "        <INPUT TYPE=submit NAME=\"delete\""_html
            << " VALUE=\"Delete Changelist\">"_html
            << "\n"_html
            << "        <INPUT TYPE=hidden NAME=\"changelistVal\""_html
            << " VALUE=\""_html << arg << "\">"_html
            << "\n"_html
            << "      </TD>\n"_html;
        request << out;
      }
    }
    phase = 2;
    return;
  }
  if (!errorShown) {
    if (!moveListPending)
      request << "        </SELECT>\n"_html
              << "      </TD>\n"_html;
    // The choice of what to revert takes two table rows. The button cells have ROWSPAN=2 and reach
    // into the second row, but the first cell, with the hidden fields, does not; the empty TD
    // fills that column so that the second radio lands under the first.
    if (!filesRowPending && !foreign)
      request << "      <TD VALIGN=top ROWSPAN=2 ALIGN=right>\n"_html
              << "        <INPUT TYPE=submit NAME=\"revert\""_html
              << " VALUE=\"Revert\">"_html
              << "\n"_html
              << "        <INPUT TYPE=hidden NAME=\"formActions\""_html
              << " VALUE=\"revert\">"_html
              << "\n"_html
              << "      </TD>\n"_html
              << "      <TD VALIGN=top>\n"_html
              << "        <INPUT TYPE=radio checked NAME=revertOpt"_html
              << " VALUE=\"unchanged\">only if unchanged"_html
              << "\n"_html
              << "      </TD>\n"_html
              << "    </TR>\n"_html
              << "    <TR>\n"_html
              << "      <TD></TD>\n"_html
              << "      <TD VALIGN=top>\n"_html
              << "        <INPUT TYPE=radio NAME=revertOpt"_html
              << " VALUE=\"selected\">ALL selected files"_html
              << "\n"_html
              << "      </TD>\n"_html;
    request << "    </TR>\n"_html;
  }
  Close();
}

// Returning 1 tells the base Render that the row has been written here; 0 leaves the field to it.
// Label plus COLSPAN=5 matches the widest button row, six cells: hidden fields, change, submit,
// move, revert and the revert choice.
int zqwChangePendingEditPane::CustomField(const char *name, int width, StrDict *data) {
  zqwStrBuf out;
  if (!strcmp(name, "Description")) {
    StrPtr *v = data->GetVar(name);
    if (foreign) {
      out << "  <TR>\n"_html
          << "    <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
          << "    <TD>"_html << v << "</TD>\n"_html
          << "  </TR>\n"_html;
    } else {
      out << "    <TR>\n"_html
          << "      <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
          << "      <TD COLSPAN=5>\n"_html
          << "        <TEXTAREA NAME=\""_html << name << "\" ROWS="_html
          << "10 "_html
          << "COLS="_html << width << ">"_html << v << "\n"_html
          << "</TEXTAREA>\n"_html
          << "      </TD>\n"_html
          << "    </TR>\n"_html;
    }
    request << out;
    return 1;
  }
  if (!strcmp(name, "Jobs")) {
    out << "    <TR>\n"_html
        << "      <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
        << "      <TD COLSPAN=5>\n"_html
        << "        <TEXTAREA NAME=\""_html << name << "\" ROWS=6 COLS="_html << width << ">"_html;
    for (int i = 0;; i++) {
      StrPtr *v = data->GetVar(StrRef(name), i);
      if (!v) break;
      out << v << "\n"_html;
    }
    out << "</TEXTAREA>\n"_html
        << "      </TD>\n"_html
        << "    </TR>\n"_html;
    request << out;
    return 1;
  }
  return 0;
}

// The submit selection

void zqwSubmitDefPane::GetAction(StrBuf &url) {
  StrBuf base;
  BaseWith(base, "path", "/");
  zqwURL::ConstructURL(url, base.Text(), (AllCommands)23, nullptr);
}

void zqwSubmitDefPane::Begin() {
  StrBuf url;
  GetAction(url);
  const StrBuf &path = request.GetDepotPath();
  StrBuf dir;
  // For a file, dir is the part of the path before the node: if loc points at f.c in
  // //depot/a/f.c, the length is 10 and dir becomes //depot/a/. With no node found, the whole path
  // is used.
  if (isFile) {
    const char *loc = zqwURL::GetNodeLocation(path.Text(), request.GetDepotMode() != 2);
    dir.Set(StrRef(path.Text(), loc ? (int)(loc - path.Text()) : path.Length()));
  } else {
    dir.Set(path);
  }
  zqwStrBuf out;
  out << "<!-- BEGIN SUBMITDEF PANE -->\n"_html
      << "<FORM METHOD=\"POST\""_html
      << " ENCTYPE=\"application/x-www-form-urlencoded\""_html
      << " ACTION=\""_html;
  out.AppendURL(url);
  out << "\">"_html
      << "\n"_html
      << "<DL>\n"_html
      << "  <DT><b>Select files to submit:</b>\n"_html
      << "    <INPUT TYPE=hidden NAME=\"Path\" VALUE=\""_html << dir << "\">"_html
      << "\n"_html
      << "  <DD><INPUT TYPE=radio NAME=Files"_html
      << " VALUE=\"all\">All opened files"_html
      << "\n"_html
      << "  <DD><INPUT TYPE=radio checked NAME=Files"_html
      << " VALUE=\"in\">Files in "_html << dir << "\n"_html
      << "    <SELECT NAME=dirVal>\n"_html
      << "      <OPTION>and subdirectories\n"_html
      << "      <OPTION>at this level only\n"_html
      << "    </SELECT>\n"_html;
  request << out;
}

// The record's content isn't read; its arrival is what adds the single-file choice. File is posted
// whichever radio is picked, so it is the value of Files that tells the cases apart.
void zqwSubmitDefPane::Render(StrDict *) {
  zqwStrBuf out;
  out << "    <DD><INPUT TYPE=radio NAME=Files VALUE=\""_html
      << "file"_html
      << "\">"_html << request.GetDepotPath() << "\n"_html
      << "    <DD><INPUT TYPE=hidden NAME=File VALUE=\""_html << request.GetDepotPath()
      << "\">"_html
      << "\n"_html;
  request << out;
}

void zqwSubmitDefPane::End() {
  request << "  <DD><INPUT TYPE=submit NAME=\"submitFiles\" VALUE=\"Continue\">"_html
          << "\n"_html
          << "</DL>\n"_html
          << "</FORM>\n"_html
          << "<!-- END SUBMITDEF PANE -->\n"_html;
}

void zqwSubmitDefPane::RenderPathOnly() {
  Begin();
  End();
}
