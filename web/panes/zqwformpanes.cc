// The form pages: the branch, client, label and user forms shown read-only, and the changelist,
// client and user forms as HTML forms that post back to the command page.

#include "zqwformpanes.h"

#include <cstring>

namespace {

// The words of a value split at blanks.
int SplitWords(const StrPtr *value, StrBuf &buf, char **words, int max) {
  // A missing field gives no words, so the callers' loops simply do not run. The words point into
  // buf, which is why the caller owns it and must keep it as long as it uses them.
  if (!value) return 0;
  buf.Set(*value);
  return StrOps::Words(buf, words, max);
}

}  // namespace

// Read-only forms

int zqwClientPane::CustomField(const char *name, StrDict *data) {
  // Only Options is written here, with a return of 1; any other field returns 0 with nothing
  // written.
  if (strcmp(name, "Options")) return 0;
  static const struct {
    const char *word;
    zqwHtml text;
  } kOptions[] = {
      {"allwrite", "Unopened files writable on client<BR>"_html},
      {"clobber", "Sync overwrites writable unopened files<BR>"_html},
      {"compress", "Data compression between client/server<BR>"_html},
      {"nocrlf", "No CR/LF translation between depot/client<BR>"_html},
      {"locked", "Client spec write-protected<BR>"_html},
      {"modtime", "Mod time set to depot submission time<BR>"_html},
      {"rmdir", "Sync deletes empty client directories<BR>"_html},
  };
  zqwStrBuf out;
  out << "  <TR>\n"_html
      << "    <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
      << "    <TD>"_html;
  StrBuf buf;
  char *words[64];
  int n = SplitWords(data->GetVar(name), buf, words, 64);
  // Words must match in full, so "noclobber" does not match "clobber" and adds no text. The lines
  // come out in the order of the value's words, not of the table.
  for (int i = 0; i < n; i++)
    for (auto &o : kOptions)
      if (!strcmp(words[i], o.word)) out << o.text;
  out << "    </TD>\n"_html
      << "  </TR>\n"_html;
  request << out;
  return 1;
}

void zqwClientPane::End() {
  StrPtr *current = request.GetClient();
  const StrBuf &node = request.GetURL();
  // After a switch the page confirms the current client. Otherwise a link to switch is offered,
  // but only if the page names a client and it is not the current one; the null test must come
  // before the comparison, which dereferences current.
  if (request.GetCmd() == (AllCommands)103) {
    zqwStrBuf out;
    out << "  <TR>\n"_html
        << "    <TD COLSPAN=2>Switched to client "_html << current << ".</TD>\n"_html
        << "  </TR>\n"_html;
    request << out;
  } else if (node.Length() && (!current || node != *current)) {
    request << "  <TR>\n"_html
            << "    <TD COLSPAN=2>Switch to client "_html;
    zqwStrBuf text;
    text << node;
    OutputHREF(""_html, nullptr, (AllCommands)102, nullptr, text, "</TD>\n"_html);
    request << "  </TR>\n"_html;
  }
  // The base class's End runs last, so the row above is already in place when it closes the form.
  zqwSpecPane::End();
}

int zqwUserPane::IgnoreField(const char *name) {
  return !strcmp(name, "Password");
}

int zqwUserPane::CustomField(const char *name, StrDict *data) {
  if (strcmp(name, "Email")) return 0;
  StrPtr *mail = data->GetVar(name);
  zqwStrBuf out;
  out << "  <TR>\n"_html
      << "    <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
      << "    <TD><A HREF=\"mailTo:"_html << mail << "\">"_html << mail << "</TD>\n"_html
      << "  </TR>\n"_html;
  request << out;
  return 1;
}

// Editable forms

int zqwChangeEditPane::IgnoreField(const char *name) {
  return !strcmp(name, "Files");
}

int zqwChangeEditPane::CustomField(const char *name, int, StrDict *data) {
  // These fields cannot be edited, and plain text is not posted by a form. A hidden input
  // therefore carries each value next to the text the user sees.
  if (!strcmp(name, "Client") || !strcmp(name, "User") || !strcmp(name, "Status")) {
    StrPtr *v = data->GetVar(name);
    zqwStrBuf out;
    out << "    <INPUT TYPE=hidden NAME=\""_html << name << "\" VALUE=\""_html << v << "\">\n"_html
        << "    <TR>\n"_html
        << "      <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
        << "      <TD>"_html << v << "</TD>\n"_html
        << "    </TR>\n"_html;
    request << out;
    return 1;
  }
  if (!strcmp(name, "Jobs")) {
    zqwStrBuf out;
    out << "    <INPUT TYPE=hidden NAME=\""_html << name << "\" VALUE=\""_html;
    // List fields are stored under the name and a running number from 0, and the first missing
    // number ends the list. The jobs are joined into one hidden value with a line feed after each,
    // so "job1" and "job2" post as two lines; nothing is shown on the page.
    for (int i = 0;; i++) {
      StrPtr *v = data->GetVar(StrRef(name), i);
      if (!v) break;
      out << v << "\n"_html;
    }
    out << "\">\n"_html;
    request << out;
    return 1;
  }
  return 0;
}

void zqwChangeEditPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Edit Changelist");
  StrBuf node;
  // Unlike the client and user forms, which pass neither, this one posts to an address with the
  // page's node and an argument.
  NodeURL(node);
  StrBufDict dyn;
  dyn.SetVar("fl", "-f");
  zqwURL::ConstructURL(url, node.Text(), (AllCommands)5, &dyn);
}

int zqwClientEditPane::CustomField(const char *name, int, StrDict *data) {
  if (!strcmp(name, "Options")) {
    static const struct {
      const char *word;
      const char *label;
    } kChoices[] = {
        {"allwrite", "Unopened files writable on client"},
        {"locked", "Client spec write-protected"},
        {"compress", "Compression between client/server"},
        {"rmdir", "Sync deletes empty client directories"},
        {"modtime", "Mod time set to depot submit time"},
        {"clobber", "Sync overwrites writable unopened files"},
        {"nocrlf", "No CR/LF translation on client"},
    };
    StrBuf buf;
    // The array and the limit passed to SplitWords must agree; at most seven words are read, as
    // many as there are choices.
    char *words[7];
    int n = SplitWords(data->GetVar(name), buf, words, 7);
    bool crlf = false;
    for (int i = 0; i < n; i++)
      if (strstr(words[i], "crlf")) crlf = true;
    zqwStrBuf out;
    out << "    <TR>\n"_html
        << "      <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
        << "      <TD>\n"_html
        << "        <TABLE BORDER=\"0\" WIDTH=\"100%\">\n"_html
        << "          <TR>\n"_html;
    // The line-end choice is offered only if the spec has that option. This works by count, so
    // "nocrlf" must stay last in the table.
    int offered = crlf ? 7 : 6;
    for (int c = 0; c < offered; c++) {
      bool ticked = false;
      // A box is ticked only by the exact word: "nolocked" leaves "locked" unticked. All boxes
      // share the name Options, and a browser posts only the ticked ones.
      for (int i = 0; i < n; i++)
        if (!strcmp(words[i], kChoices[c].word)) ticked = true;
      out << "            <TD VALIGN=top><INPUT TYPE=checkbox "_html;
      if (ticked) out << "checked "_html;
      out << "NAME=Options VALUE=\""_html << kChoices[c].word << "\">"_html << kChoices[c].label
          << " <FONT SIZE=\"-1\"><I>("_html << kChoices[c].word << ")</I></FONT></TD>\n"_html;
      // Starts a new table row after the second, fourth and sixth choice, which sets them two to a
      // row.
      if (c == 1 || c == 3 || c == 5)
        out << "        </TR>\n"_html
            << "        <TR>\n"_html;
    }
    out << "          </TR>\n"_html
        << "        </TABLE>\n"_html
        << "      </TD>\n"_html
        << "    </TR>\n"_html;
    request << out;
    return 1;
  }
  if (!strcmp(name, "View")) {
    zqwStrBuf out;
    out << "    <TR>\n"_html
        << "      <TD VALIGN=top><B>"_html << name << "</A>:</B></TD>\n"_html
        << "      <TD>\n"_html
        << "        <TEXTAREA NAME=\""_html << name << "\" ROWS=6 COLS=72>"_html;
    // The view's numbered lines, from 0 up to the first missing one, become one line each in the
    // text area.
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

void zqwClientEditPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Edit Client Spec");
  zqwURL::ConstructURL(url, nullptr, (AllCommands)7, nullptr);
}

int zqwUserEditPane::CustomField(const char *name, int width, StrDict *data) {
  // Only the password needs its own input type, which hides what is typed; width becomes the
  // input's SIZE. Other fields return 0.
  if (strcmp(name, "Password")) return 0;
  zqwStrBuf out;
  out << "    <TR>\n"_html
      << "      <TD><B>"_html << name << "</A>:</B></TD>\n"_html
      << "      <TD><INPUT TYPE=password NAME="_html << name << " SIZE="_html << width
      << " VALUE=\""_html << data->GetVar(name) << "\"></TD>\n"_html
      << "    </TR>\n"_html;
  request << out;
  return 1;
}

void zqwUserEditPane::GetAction(StrBuf &title, StrBuf &url) {
  title.Set("Edit User");
  zqwURL::ConstructURL(url, nullptr, (AllCommands)8, nullptr);
}
