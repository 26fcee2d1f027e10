// Changelists: the pending list (zqwChangesPane), the submitted list of a directory or a file with
// its range form (zqwSubmittedChangesPane), and one changelist's description (zqwDescribePane).

#include "zqwchangepanes.h"

#include <cstring>

// Pending changelists

void zqwChangesPane::Begin() {
  request << "<!-- BEGIN CHANGES PANE -->\n"_html
          << "<UL CLASS=none>\n"_html;
  // In browse mode the default changelist is plain text; otherwise it links to code 12 without an
  // argument, while the numbered changelists in Render pass their number as "arg".
  if (request.GetBrowseMode()) {
    request << "  <LI>Default Changelist</LI>\n"_html;
    return;
  }
  zqwStrBuf text("Default Changelist"_html);
  OutputHREF("  <LI>"_html, nullptr, (AllCommands)12, nullptr, text, "</LI>\n"_html);
}

void zqwChangesPane::Render(StrDict *record) {
  StrPtr *client = record->GetVar("client");
  // With ownClient set, a record is shown only if both clients are known and equal; a missing one
  // on either side hides it. This comes before the limit check, so records of other clients never
  // reach that call.
  if (ownClient) {
    StrPtr *own = request.GetClient();
    if (!client || !own || *client != *own) return;
  }
  // Nothing has been written for this record yet, so stopping here leaves no list item half open.
  if (CheckContentLimit()) return;
  StrPtr *change = record->GetVar("change");
  // A record without a change number gives an empty one, so nothing below has to deal with null.
  StrBuf number(change ? *change : StrRef(""));
  zqwStrBuf text;
  text << number;
  // When browsing, the number becomes part of the URL's path and code 10 is used. Otherwise it
  // travels as the argument "arg" of code 12.
  if (request.GetBrowseMode()) {
    StrBuf base;
    NameURL(number, base);
    // The text after the link is empty on purpose: the list item stays open for the date, the user
    // and the description, and is closed at the end of this method.
    OutputHREF("  <LI>"_html, base.Text(), (AllCommands)10, nullptr, text, ""_html);
  } else {
    StrBufDict dyn;
    dyn.SetVar("arg", number);
    OutputHREF("  <LI>"_html, nullptr, (AllCommands)12, &dyn, text, ""_html);
  }
  zqwStrBuf out;
  // Names between percent signs are filled in from the record. The "@" inside "%time@...%" starts
  // a date format, while the one between user and client is plain text.
  out.Expand(" on %time@*m/*d/*Y% by %user%@%client%"_html, *record);
  out << "\n"_html
      << "    <UL CLASS=none>\n"_html
      << "      <LI><FONT SIZE=\"-1\">"_html;
  out.Expand("%desc%"_html, *record);
  out << "</FONT></LI>\n"_html
      << "    </UL>\n"_html
      << "  </LI>\n"_html;
  request << out;
}

void zqwChangesPane::End() {
  request << "</UL>\n"_html
          << "<!-- END CHANGES PANE -->\n"_html;
}

// Submitted changelists

zqwSubmittedChangesPane::zqwSubmittedChangesPane(zqwView &v, zqwRequest &r, bool file)
    : zqwPane(v, r), isFile(file), records(0) {
  // The title depends on isFile, which the initializer list has set by now. It is built once, and
  // then used by Begin for a directory or by the first Render for a file.
  generateTitle();
}

// A value in the query goes before one in the state section. The result is null if neither is
// there, so callers have to test it.
StrPtr *zqwSubmittedChangesPane::Sr() {
  StrPtr *sr = request.GetDynArg("sr");
  return sr ? sr : request.GetStateArg("sr");
}

// Builds the heading from the request alone. For the file //depot/a/f.c with rev1 3 and rev2 5 it
// is "Submitted changelists for //depot/a/f.c#3,5:". Revisions go before "sr", and an upper end is
// used only together with its lower one.
void zqwSubmittedChangesPane::generateTitle() {
  title.Set(isFile ? "Submitted changelists" : "Showing submitted changelists");
  title.Append(" for ");
  title.Append(&request.GetPath());
  // The pattern belongs to a directory listing, where it completes the path; for a file it is
  // ignored.
  if (!isFile)
    if (StrPtr *pat = request.GetStateArg("pat")) title.Append(pat);
  if (StrPtr *rev1 = request.GetDynArg("rev1")) {
    title.Append("#");
    title.Append(rev1);
    if (StrPtr *rev2 = request.GetDynArg("rev2")) {
      title.Append(",");
      title.Append(rev2);
    }
  } else if (StrPtr *sr = Sr()) {
    title.Append("@");
    title.Append(sr);
    if (StrPtr *sr2 = request.GetDynArg("sr2")) {
      title.Append(",");
      title.Append(sr2);
    }
  }
  title.Append(":");
}

void zqwSubmittedChangesPane::Begin() {
  int mode = request.GetDepotMode();
  zqwStrBuf out;
  out << "<!-- BEGIN SUBMITTED CHANGES PANE -->\n"_html
      << "<FONT SIZE=\"-1\">"_html;
  // A file page names only the kind of view here, and its title follows with the first record. A
  // directory page shows its title at once.
  if (isFile)
    out << (mode == 1   ? "Depot"_html
            : mode == 2 ? "Workspace"_html
                        : "Client"_html)
        << " view file:</FONT><BR>\n"_html;
  else
    out << title << "</FONT><BR>\n"_html;
  request << out;
  StrBuf path(request.GetPath());
  OutputHeader(path.Text(), isFile, true, mode != 2);
}

void zqwSubmittedChangesPane::Render(StrDict *record) {
  StrPtr *change = record->GetVar("change");
  // Set before the form is written, because doSubmitButton falls back on it. As the form is
  // written at the first record, the fallback is the first changelist of the list: if that is 120,
  // the field shows "@120".
  lastChange.Set(change ? *change : StrRef(""));
  StrPtr *user = record->GetVar("user");
  StrPtr *client = record->GetVar("client");
  // Builds a link whose node path is the root followed by the encoded name, so the three links do
  // not depend on the path now being shown. Without a name only the root is left.
  auto url = [&](StrBuf &out, const StrPtr *name, int code) {
    StrBuf base;
    request.UseNewBaseAndNode(base, nullptr, "path", "/");
    if (name) zqwURL::EncodePath(*name, base);
    zqwURL::ConstructURL(out, base.Text(), (AllCommands)code, nullptr);
  };
  StrBuf changeUrl, userUrl, clientUrl;
  url(changeUrl, change, 10);
  url(userUrl, user, 17);
  url(clientUrl, client, 15);
  // The form opens with the first record and not in Begin, since its default value is only known
  // once a changelist has arrived.
  if (!records) {
    zqwStrBuf out;
    if (isFile) out << "<BR><BR><b>"_html << title << "</b><BR>\n"_html;
    out << "<BR>\n"_html
        << "<FORM METHOD=\"POST\" ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\""_html;
    StrBuf base, action;
    // Mode 2 builds the form's target from the request's path; the other modes leave the base to
    // NodeURL.
    if (request.GetDepotMode() == 2) {
      StrBuf p(request.GetPath());
      request.UseNewBaseAndNode(base, nullptr, "path", p.Text());
    } else {
      NodeURL(base);
    }
    zqwURL::ConstructURL(action, base.Text(), (AllCommands)93, nullptr);
    out.AppendURL(action);
    out << "\">\n"_html;
    request << out;
    doSubmitButton();
  }
  // Counted before the limit check, so that End does not say "No submitted changelists found" when
  // records came but were cut off.
  records++;
  if (CheckContentLimit()) return;
  zqwStrBuf out;
  out << "<BR>Changelist <A HREF=\""_html;
  out.AppendURL(changeUrl);
  out.Expand("\">%change%</A> on %time@*Y/*m/*d% by "_html, *record);
  out << "<A HREF=\""_html;
  out.AppendURL(userUrl);
  out << "\">"_html << user << "</A>@<A HREF=\""_html;
  out.AppendURL(clientUrl);
  out << "\">"_html << client << "</A> "_html;
  out.Expand("'%desc%'"_html, *record);
  out << "\n"_html;
  request << out;
}

// The field is filled with the range in force, so that submitting the form unchanged asks for the
// same one. With sr 100 and sr2 200 it shows "@100,@200"; with rev1 3 and rev2 5, "#3,#5". Each
// end has its own sign, unlike in the title.
void zqwSubmittedChangesPane::doSubmitButton() {
  StrBuf upTo;
  StrPtr *sr = Sr();
  if (sr) {
    upTo << "@" << sr;
    if (StrPtr *sr2 = request.GetDynArg("sr2")) upTo << ",@" << sr2;
  } else if (StrPtr *rev1 = request.GetDynArg("rev1")) {
    upTo << "#" << rev1;
    if (StrPtr *rev2 = request.GetDynArg("rev2")) upTo << ",#" << rev2;
  } else {
    upTo << "@" << lastChange;
  }
  zqwStrBuf out;
  out << "<INPUT TYPE=submit NAME=\"Show\" VALUE=\"Show\">\n"_html
      << "<INPUT TYPE=text SIZE=3 NAME=\"Max\""_html;
  // The count is quoted: a value from the URL never leaves its attribute.
  if (StrPtr *mx = request.GetDynArg("mx")) out << " VALUE=\""_html << mx << "\""_html;
  out << ">\n"_html
      << "changelists up to <INPUT TYPE=text SIZE=13 NAME=\"UpToVal\" VALUE=\""_html << upTo
      << "\">\n"_html;
  if (!isFile) {
    // Without a pattern the field shows "...".
    StrPtr *pat = request.GetStateArg("pat");
    out << "for "_html << request.GetPath()
        << "<INPUT TYPE=text SIZE=10 NAME=\"PatVal\" VALUE=\""_html << (pat ? *pat : StrRef("..."))
        << "\">\n"_html;
  }
  // The box is ticked only if "fl" is exactly "-i", the same value that the box sends when it is
  // submitted.
  StrPtr *fl = request.GetDynArg("fl");
  out << "<FONT SIZE=\"-1\">\n"_html
      << "  <INPUT TYPE=checkbox "_html << (fl && *fl == "-i" ? "CHECKED "_html : ""_html)
      << "NAME=\"Int\" VALUE=-i>show integrated changelists\n"_html
      << "</FONT>\n"_html;
  request << out;
}

void zqwSubmittedChangesPane::End() {
  zqwStrBuf out;
  if (!records)
    out << "<BR><b>Submitted changelists</b><BR><BR>\n"_html
        << "No submitted changelists found.\n"_html;
  out << "<BR>\n"_html;
  // Only the file form carries this field; the directory form has the pattern field in its place.
  if (isFile) out << "<INPUT TYPE=hidden NAME=\"IsFile\" VALUE=\"yes\">\n"_html;
  out << "</FORM>\n"_html
      << "<!-- END SUBMITTED CHANGES PANE -->\n"_html;
  request << out;
}

// One changelist

void zqwDescribePane::Begin() {
  request << "<!-- BEGIN DESCRIBE PANE -->\n"_html
          << "<TABLE BORDER=0>\n"_html;
}

void zqwDescribePane::Render(StrDict *record) {
  // The rows come out in this order. The labels are fixed markup and the values are templates that
  // Expand fills from the record. The description stands in PRE to keep its line breaks.
  static const struct {
    zqwHtml label, value;
  } kRows[] = {
      {"    <TD><B>Changelist:</B></TD>\n"_html, "%change%"_html},
      {"    <TD><B>Date:</B></TD>\n"_html, "%time@*m/*d/*Y *H:*M%"_html},
      {"    <TD><B>Client:</B></TD>\n"_html, "%client%"_html},
      {"    <TD><B>User:</B></TD>\n"_html, "%user%"_html},
      {"    <TD VALIGN=top><B>Description:</B></TD>\n"_html, "<PRE>%desc%</PRE>"_html},
  };
  zqwStrBuf out;
  for (auto &row : kRows) {
    out << "  <TR>\n"_html << row.label << "    <TD>"_html;
    out.Expand(row.value, *record);
    out << "</TD>\n"_html
        << "  </TR>\n"_html;
  }
  out << "  <TR>\n"_html
      << "    <TD VALIGN=top NOWRAP><B>Affected files:</B></TD>\n"_html
      << "    <TD NOWRAP>\n"_html;
  // Sent before the loop, because the links below go out through OutputHREF and not through this
  // buffer. Sent later, the heading would follow the files it introduces.
  request << out;
  bool ws = request.GetDepotMode() == 2;
  // The files are numbered variables of one record, with "rev" and "action" under the same index.
  // The first missing "depotFile" ends the list, so the numbers must run from 0 without a gap.
  for (int i = 0;; i++) {
    StrPtr *file = record->GetVar(StrRef("depotFile"), i);
    if (!file) break;
    if (CheckContentLimit()) return;
    StrBuf base;
    if (ws) {
      StrBuf a, b, c, f(*file);
      // Each call changes one argument and starts from the base the previous one made, which is
      // why every step has its own buffer. The last puts the file in as the node path.
      request.UseNewBaseAndNode(a, nullptr, "md", "d");
      request.UseNewBaseAndNode(b, a.Text(), "cd", "//");
      request.UseNewBaseAndNode(c, b.Text(), "wr", nullptr);
      request.UseNewBaseAndNode(base, c.Text(), "path", f.Text());
    } else {
      // Takes off the leading "//", moving the start and the length together: "//depot/a.c" with
      // length 11 becomes "depot/a.c" with length 9. A name without the slashes is used whole.
      StrRef rel(file->Text() + (strncmp(file->Text(), "//", 2) ? 0 : 2),
                 file->Length() - (strncmp(file->Text(), "//", 2) ? 0 : 2));
      NameURL(rel, base);
    }
    zqwStrBuf text, suffix;
    text << file;
    suffix << "#"_html << record->GetVar(StrRef("rev"), i) << " "_html
           << record->GetVar(StrRef("action"), i) << "<BR>\n"_html;
    // The suffix was put together as markup, with a BR that ends the line, so it is handed over as
    // markup and not as plain text.
    OutputHREF(""_html, base.Text(), AC_FILELOG, nullptr, text, zqwHtml::Trusted(suffix));
  }
  request << "    </TD>\n"_html
          << "  </TR>\n"_html;
}

void zqwDescribePane::End() {
  request << "</TABLE>\n"_html
          << "<!-- END DESCRIBE PANE -->\n"_html;
}
