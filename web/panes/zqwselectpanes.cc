// The remaining command forms of the Run menu: adding files, matching files, integrate and resolve.

#include "zqwselectpanes.h"

#include <strings.h>

#include <cstring>

namespace {

// The page URL of an action on the current page, with no dynamic
// arguments.
void ActionURL(zqwRequest &r, AllCommands code, StrBuf &url) {
  StrBuf node;
  const StrBuf &n = r.GetURL();
  const char *colon = strchr(n.Text(), ':');
  const char *slash = strchr(n.Text(), '/');
  // A relative URL such as a:b/c would be read as having the scheme a, and one starting with // as
  // naming a host, so both get ./ in front. In a/b:c the slash comes first and nothing is added.
  if ((colon && (!slash || colon < slash)) || !strncmp(n.Text(), "//", 2)) node.Append("./");
  zqwURL::EncodePath(n, node);
  zqwURL::ConstructURL(url, node.Text(), code, nullptr);
}

// Leaves the DL and FORM open; the caller's class has to write the closing tags itself, in End or,
// for the match form, in Render.
void FormStart(zqwRequest &r, const char *name, const StrBuf &url) {
  zqwStrBuf out;
  out << "<!-- BEGIN "_html << name << " PANE -->\n"_html
      << "<FORM METHOD=\"POST\" ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\""_html;
  out.AppendURL(url);
  out << "\">\n"_html
      << "<DL>\n"_html;
  r << out;
}

}  // namespace

// Add selection

zqwAddSelectPane::~zqwAddSelectPane() {}

void zqwAddSelectPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Add Files");
  ActionURL(request, (AllCommands)101, url);
}

void zqwAddSelectPane::Begin() {
  StrBuf title, url;
  GetAction(title, url);
  // With fatal already set no form is opened. formStarted records whether one was, so End knows if
  // there is anything to close.
  if (fatal) return;
  FormStart(request, "ADD SELECT", url);
  formStarted++;
}

// Takes a mapping line of depot, client and local path. With the depot path //depot/a/, the line
// //depot/a/... //ws/a/... /home/u/a/... first loses its trailing dots. The first "..." is then at
// 10, so depot is //depot/a/ and matches. The search from 14 finds the second at 21, and the local
// path starts at 25: /home/u/a/.
void zqwAddSelectPane::RenderInfo(const char *text) {
  // A leading minus marks an exclusion mapping, which gives no place to add files from.
  if (*text == '-') return;
  StrBuf line(text);
  int n = line.Length();
  while (n > 1 && line.Text()[n - 1] == '.') n--;
  // The searches below stop at the terminator, so it has to be written again after the line is
  // shortened.
  line.SetLength(n);
  line.Terminate();
  const char *first = strstr(line.Text(), "...");
  if (!first) return;
  const char *second = nullptr;
  if ((int)(first - line.Text()) + 4 <= line.Length()) second = strstr(first + 4, "...");
  StrBuf depot(StrRef(line.Text(), (int)(first - line.Text())));
  const StrBuf &path = request.GetDepotPath();
  // With the nocase protocol value present, //Depot/A/ and //depot/a/ count as the same path.
  bool nocase = request.GetProtocol("nocase") != nullptr;
  bool same = nocase ? !strcasecmp(depot.Text(), path.Text()) : depot == path;
  if (!same || !second) return;
  const char *local = second + 4;
  if (local > line.Text() + line.Length()) local = line.Text() + line.Length();
  // When several lines match, the last one wins; End tests matchCount only for zero.
  localPath.Set(local);
  matchCount++;
}

void zqwAddSelectPane::HandleError(Error *err) {
  StrBuf text;
  err->Fmt(&text);
  if (err->GetSeverity() == E_WARN && err->GetGeneric() == EV_EMPTY &&
      strstr(text.Text(), "- file(s) not in client")) {
    // fatal is raised before BeginOnce so that a Begin run from here returns before FormStart, and
    // End then writes no closing tags. If the form was already open, the message goes inside it
    // and End closes it without a button.
    fatal++;
    BeginOnce();
    zqwStrBuf out;
    RenderErrorTxt(out, text.Text(), true);
    request << out;
    return;
  }
  DoHandleError(err, true);
}

void zqwAddSelectPane::End() {
  zqwStrBuf out;
  if (fatal) {
    if (!formStarted) return;
    out << "</DL>\n"_html
        << "</FORM>\n"_html
        << "<!-- END ADDSELECT PANE -->\n"_html;
    request << out;
    return;
  }
  out << "  <DT><b>Select files to add:</b>\n"_html
      << "    <INPUT TYPE=hidden NAME=\"LocalPath\" VALUE=\""_html;
  // In depot mode 2 the depot path itself serves as the local path when no mapping line matched,
  // which leads to the form with both choices.
  if (!matchCount && request.GetDepotMode() == 2) {
    localPath.Set(request.GetDepotPath());
    matchCount = 1;
  }
  // Without a local path there is nothing to scan, so Files is a hidden "entered" and names are
  // typed relative to the depot path. With one, a radio chooses between "inAdd", a scan of
  // localPath, and "entered", names relative to localPath.
  if (!matchCount) {
    out << request.GetDepotPath() << "\">\n"_html
        << "    <INPUT TYPE=hidden NAME=\"Files\" VALUE=\"entered\">\n"_html
        << "  <DD>No single workspace path could be found "_html
        << "     that maps to current depot path "_html << request.GetDepotPath() << "\n"_html
        << "  <P>\n"_html
        << "  <DD>Enter list of files to add, relative to current depot path:\n"_html
        << "      <BR><TEXTAREA NAME=\"File\" ROWS=10 COLS=60></TEXTAREA>\n"_html;
  } else {
    out << localPath << "\">\n"_html
        << "  <P>\n"_html
        << "  <DL>\n"_html
        << "     <DT><INPUT TYPE=radio CHECKED NAME=\"Files\" VALUE=\"inAdd\">"_html
        << "         <B>By path:</B>\n"_html
        << "         <DD>Let ZQWeb scan "_html << localPath << "\n"_html
        << "             <SELECT NAME=dirVal>\n"_html
        << "               <OPTION>and subdirectories\n"_html
        << "               <OPTION>at this level only\n"_html
        << "             </SELECT> for new files to add.\n"_html
        << "             <BR><FONT SIZE=-2><I>Click the \"Continue\" button below\n"_html
        << "             to see a list of new files found in this path.</I></FONT>\n"_html
        << "     <P>\n"_html
        << "     <DT><INPUT TYPE=radio NAME=\"Files\" VALUE=\"entered\">"_html
        << "         <B>By name:</B>\n"_html
        << "         <DD>Enter files to add (relative to \n"_html
        << "             the "_html << localPath << " path) here:\n"_html
        << "         <DD><TEXTAREA NAME=\"File\" ROWS=10 COLS=60></TEXTAREA>\n"_html
        << "  </DL>\n"_html;
  }
  out << "  <P>\n"_html
      << "  <DD><INPUT TYPE=submit NAME=\"submitFiles\" VALUE=\"Continue\">\n"_html
      << "</DL>\n"_html
      << "</FORM>\n"_html
      << "<!-- END ADDSELECT PANE -->\n"_html;
  request << out;
}

// Files matching

zqwMatchPane::~zqwMatchPane() {}

void zqwMatchPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Files matching");
  // In depot mode 2 the path goes into a base of its own; otherwise the URL of the current page is
  // used.
  if (request.GetDepotMode() == 2) {
    StrBuf base;
    StrBuf path(request.GetPath());
    request.UseNewBaseAndNode(base, nullptr, "path", path.Text());
    zqwURL::ConstructURL(url, base.Text(), (AllCommands)94, nullptr);
    return;
  }
  ActionURL(request, (AllCommands)94, url);
}

// Writes the whole form, closing tags included. It has to be used without the inherited Begin and
// End, which would put a second FORM and a TABLE around it.
void zqwMatchPane::Render(StrDict *) {
  StrBuf title, url;
  GetAction(title, url);
  FormStart(request, "MATCH", url);
  zqwStrBuf out;
  out << "  <DT><b>Command:</b>\n"_html
      << "  <DD>\n"_html
      << "<INPUT TYPE=submit VALUE=\"Files matching\">\n"_html
      << "  <DT><b>Files:</b>\n"_html
      << "  <DD>Files matching "_html << request.GetDepotPath()
      << "      <INPUT TYPE=text NAME=\"Pattern\" SIZE=30>\n"_html
      << "</DL>\n"_html
      << "</FORM>\n"_html
      << "<!-- END MATCH PANE -->\n"_html;
  request << out;
}

// Integrate

zqwIntegPane::~zqwIntegPane() {}

void zqwIntegPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Integrate");
  ActionURL(request, (AllCommands)95, url);
}

// Drawn twice, above the options by Begin and below them by End. The button names match the
// formActions values that Begin writes.
void zqwIntegPane::Buttons() {
  request << "    <INPUT TYPE=submit NAME=\"preview\" VALUE=\"Preview Integration\">\n"_html
          << "    <INPUT TYPE=submit NAME=\"integrate\" VALUE=\"Integrate\">\n"_html;
}

// The output stops inside the Changelist SELECT, after the default option. Render adds the user's
// changelists there and RenderError or End closes the list, so nothing but OPTION lines may be
// written in between.
void zqwIntegPane::Begin() {
  StrBuf title, url;
  GetAction(title, url);
  FormStart(request, "INTEG", url);
  bool file = singleFile;
  zqwStrBuf out;
  out << "  <DT><b>Command:</b>\n"_html
      << "  <DD>\n"_html
      << "    <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"preview\">\n"_html
      << "    <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"integrate\">\n"_html
      << "    <INPUT TYPE=hidden NAME=\"integType\" VALUE=\""_html << integType << "\">\n"_html;
  request << out;
  Buttons();
  // Use is one radio group spread over the form: p goes with Path2, and b, further down, with
  // Branch. Both text fields are posted either way, so only Use tells which one was meant.
  out << "  <P>\n"_html
      << "  <DT>"_html << (file ? "Current file:"_html : "Current path:"_html) << "\n"_html
      << "  <DD><INPUT TYPE=text NAME=Path1"_html
      << " SIZE=\"80\" VALUE=\""_html << request.GetDepotPath() << "\">\n"_html
      << "  <P>\n"_html
      << "  <DT>\n"_html
      << "    Direction to integrate changes:\n"_html
      << "  <DD><INPUT TYPE=radio checked NAME=DestDir VALUE=\"to\">"_html
      << (file ? "<u>To</u> current file"_html : "<u>To</u> files in current path"_html)
      << "\n"_html
      << "  <DD><INPUT TYPE=radio NAME=DestDir VALUE=\"from\">"_html
      << (file ? "<u>From</u> current file"_html : "<u>From</u> files in current path"_html)
      << "\n"_html
      << "  <P>\n"_html
      << "  <DT><INPUT TYPE=radio checked NAME=Use VALUE=\"p\">"_html
      << (file ? "Integrate with this file:"_html : "Use corresponding path:"_html) << "\n"_html
      << "  <DD><INPUT TYPE=text NAME=Path2"_html
      << " SIZE=\"80\" VALUE=\"\">\n"_html
      << "  <P>\n"_html
      << "  <DT>\n"_html
      << "  <HR>\n"_html
      << "  <P>\n"_html
      << "  <DT><b>Advanced Options</b>\n"_html
      << "  <P>\n"_html
      << "  <DT><INPUT TYPE=radio NAME=Use VALUE=\"b\">"_html
      << "Use branch view:\n"_html
      << "  <INPUT TYPE=text NAME=Branch"_html
      << " SIZE=\"40\" VALUE=\"\">\n"_html;
  // A single file has no scope to choose, so In, Dir and, further down, Pattern appear only for a
  // path. The pattern starts out as "...", which matches everything.
  if (!file)
    out << "  <DD><INPUT TYPE=radio checked NAME=In VALUE=\"p\">"_html
        << "Integrate files in current path\n"_html
        << "  <DD><INPUT TYPE=radio NAME=In VALUE=\"all\">"_html
        << "Integrate <u>all</u> files in branch view in\n"_html
        << "  <INPUT TYPE=radio checked NAME=Dir VALUE=\"forward\">"_html
        << "forward\n"_html
        << "  <INPUT TYPE=radio NAME=Dir VALUE=\"reverse\">"_html
        << "reverse direction of mapping\n"_html;
  out << "  <P>\n"_html
      << "  <DT>Limit revision range, starting with\n"_html
      << "<INPUT TYPE=text NAME=Rev1 SIZE=\"20\""_html
      << " VALUE=\"\">\n"_html
      << "and ending with\n"_html
      << "<INPUT TYPE=text NAME=Rev2 SIZE=\"20\""_html
      << " VALUE=\"\">\n"_html;
  if (!file)
    out << "  <P>\n"_html
        << "  <DT>Limit integration to files that match pattern:\n"_html
        << "<INPUT TYPE=text NAME=Pattern SIZE=\"40\""_html
        << " VALUE=\"...\">\n"_html;
  out << "  <P>\n"_html
      << "  <DT>Put opened files in changelist:\n"_html
      << "    <SELECT NAME=Changelist>\n"_html
      << "      <OPTION>default\n"_html;
  request << out;
}

void zqwIntegPane::Render(StrDict *record) {
  StrPtr *u = record->GetVar("user");
  StrPtr *c = record->GetVar("client");
  StrPtr *me = request.GetUser();
  StrPtr *ws = request.GetClient();
  // All four values must be present before they are compared. A changelist is offered only if both
  // its user and its client are those of the request.
  if (!u || !c || !me || !ws || *u != *me || *c != *ws) return;
  zqwStrBuf out;
  out << "      <OPTION>"_html << record->GetVar("change") << "\n"_html;
  request << out;
}

// The SELECT has to be closed before the message, or the text would end up inside the list. End
// leaves out its own closing tag when errorShown is set, so that the tag isn't written again.
void zqwIntegPane::RenderError(const char *text, bool escape) {
  request << "    </SELECT>\n"_html;
  RenderErrorList(text, escape);
}

void zqwIntegPane::End() {
  if (!errorShown) request << "    </SELECT>\n"_html;
  // The boxes share the name fl, so the browser posts one fl value for each ticked box and none
  // when all are clear.
  static const struct {
    zqwHtml value;
    zqwHtml label;
  } kFlags[] = {
      {"-i"_html, "Enable baseless merges"_html},
      {"-d"_html, "Permit deletes/re-adds"_html},
      {"-f"_html, "Force reintegration if previously integrated"_html},
      {"-v"_html, "Don't copy newly branched files to workspace"_html},
      {"-t"_html, "Change target filetype to match donor"_html},
  };
  request << "  <P>\n"_html;
  for (auto &f : kFlags)
    request << "  <DT><INPUT TYPE=checkbox NAME=fl VALUE=\""_html << f.value << "\">"_html
            << f.label << "\n"_html;
  request << "  <P>\n"_html
          << "  <DD>\n"_html;
  Buttons();
  request << "</DL>\n"_html
          << "</FORM>\n"_html
          << "<!-- END INTEGRATE PANE -->\n"_html;
}

// Resolve

zqwResolvePane::~zqwResolvePane() {}

void zqwResolvePane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Resolve");
  ActionURL(request, (AllCommands)89, url);
}

void zqwResolvePane::Begin() {
  StrBuf title, url;
  GetAction(title, url);
  FormStart(request, "RESOLVE", url);
  static const struct {
    zqwHtml value;
    zqwHtml label;
  } kModes[] = {
      {"-as"_html, "Accept safe (unilateral) changes"_html},
      {"-am"_html, "Accept only non-conflicting merges"_html},
      {"-af"_html, "Accept all merges"_html},
      {"-ay"_html, "Accept yours (ignore theirs)"_html},
      {"-at"_html, "Accept theirs (ignore yours)"_html},
  };
  zqwStrBuf out;
  out << "  <DT><b>Command:</b>\n"_html
      << "  <DD>\n"_html
      << "      <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"preview\">\n"_html
      << "      <INPUT TYPE=hidden NAME=\"formActions\" VALUE=\"resolve\">\n"_html
      << "      <INPUT TYPE=submit NAME=\"preview\" VALUE=\"Preview Resolve\">\n"_html
      << "      <INPUT TYPE=submit NAME=\"resolve\" VALUE=\"Resolve\">\n"_html
      << "  <DT><b>Options:</b>\n"_html
      << "  <DD><INPUT TYPE=radio name=\"Option\" value=\"interactive\" checked>Interactively\n"_html
      << "  <i>(Brings up separate command-line window)</i>\n"_html
      << "  <DD><INPUT TYPE=radio  name=\"Option\" value=\"automatic\">Automatically\n"_html
      << "    <SELECT NAME=OptionRes>\n"_html;
  // A SELECT sends its value whichever radio is on, so OptionRes is posted with Interactively too;
  // Option says which way was chosen.
  for (auto &m : kModes)
    out << "      <OPTION VALUE="_html << m.value << ">"_html << m.label << "\n"_html;
  out << "    </SELECT>\n"_html
      << "  <DD><INPUT TYPE=checkbox "_html
      << "NAME=OptionFrc VALUE=\"force\">"_html
      << "Force re-resolve of previously resolved files\n"_html
      << "  <DD><INPUT TYPE=checkbox "_html
      << "NAME=OptionMark VALUE=\"mark\">"_html
      << "Mark non-conflicting changes in merged result\n"_html
      << "  <DT><b>Files:</b>\n"_html
      << "    <DD><INPUT TYPE=hidden NAME=\"Path\" VALUE=\""_html << request.GetDepotPath()
      << "\">\n"_html;
  // For a path the form offers all or in, and Render may add a third Files choice, selected. For a
  // single file no Files radio is written and File alone names the target.
  if (!singleFile)
    out << "  <DD><INPUT TYPE=radio NAME=Files VALUE=\"all\">All opened files\n"_html
        << "  <DD><INPUT TYPE=radio checked NAME=Files VALUE=\"in\">Opened files in "_html
        << request.GetDepotPath() << "\n"_html
        << "    <SELECT NAME=dirVal>\n"_html
        << "      <OPTION>and subdirectories\n"_html
        << "      <OPTION>at this level only\n"_html
        << "    </SELECT>\n"_html;
  request << out;
}

void zqwResolvePane::HiddenFile(const StrPtr &file) {
  zqwStrBuf out;
  out << "      <DD><INPUT TYPE=hidden NAME=File VALUE=\""_html << file << "\">\n"_html;
  request << out;
}

void zqwResolvePane::Render(StrDict *record) {
  StrBuf file;
  if (StrPtr *f = record->GetVar("depotFile")) file.Set(*f);
  zqwStrBuf out;
  // A single file is shown whether or not its record has an unresolved value, and its name travels
  // in a hidden File field instead of a checkbox.
  if (singleFile) {
    out << "      <DD>"_html << file << "\n"_html;
    request << out;
    HiddenFile(file);
    return;
  }
  if (!record->GetVar("unresolved")) return;
  // The radio and the nested DL come with the first unresolved record, so a form without such
  // files doesn't offer an empty selection. listStarted is set before the content limit is tested,
  // so End closes the DL even if the limit stops the rows.
  if (!listStarted) {
    request << "  <DD><INPUT TYPE=radio NAME=Files VALUE=\"selected\">Selected Files\n"_html
            << "    <DL>\n"_html;
    listStarted = 1;
  }
  if (CheckContentLimit()) return;
  out << "      <DD><INPUT TYPE=checkbox checked NAME=File VALUE=\""_html << file << "\">"_html
      << file << "\n"_html;
  request << out;
}

void zqwResolvePane::HandleError(Error *err) {
  if (!singleFile) {
    DoHandleError(err, true);
    return;
  }
  // For a single file an error doesn't take the target away: the request's depot path goes into
  // the hidden File field in place of the record's depotFile.
  DoHandleError(err, false);
  listStarted = 1;
  HiddenFile(request.GetDepotPath());
}

void zqwResolvePane::End() {
  if (listStarted) request << "    </DL>\n"_html;
  request << "</DL>\n"_html
          << "</FORM>\n"_html
          << "<!-- END RESOLVE PANE -->\n"_html;
}
