// Form panes: a server form written field by field, read-only as a table (zqwSpecPane) or as an
// HTML form that posts back (zqwSpecEditPane).

#include "zqwspecpane.h"

#include <cstring>

#include "datetime.h"

zqwSpecPane::zqwSpecPane(zqwView &v, zqwRequest &r) : zqwPane(v, r) {
  singleError = 0;
}

zqwSpecPane::~zqwSpecPane() {}

// Gives the date in local time to the minute, in the form 2004/03/09 14:05. A value that can't be
// parsed or formatted is passed on as it came, so the reader still sees something.
void zqwSpecPane::FormatDate(const StrPtr &value, StrBuf &out) {
  DateTime d;
  Error e;
  d.Set(value.Text(), &e);
  char buf[256];
  if (e.Test() || d.FmtLocal("%Y/%m/%d %H:%M", buf, sizeof buf) <= 0) {
    out.Set(value);
    return;
  }
  out.Set(buf);
}

void zqwSpecPane::Begin() {
  request << "<!-- BEGIN SPEC PANE -->\n"_html
          << "<TABLE BORDER=\"0\">\n"_html;
}

void zqwSpecPane::Render(StrDict *values) {
  if (!spec) return;
  for (int i = 0; i < spec->Count(); i++) {
    SpecElem *f = spec->Get(i);
    const char *tag = f->tag.Text();
    StrPtr *v = values->GetVar(f->tag);
    // Lists go on without a plain value because their entries are stored under the tag plus an
    // index. Past this test a field that isn't a list has a value, which the date branch needs
    // before it dereferences v.
    if (!f->IsList() && !v) continue;
    // Either hook returning nonzero ends the work on the field, and an ignored field doesn't reach
    // CustomField.
    if (IgnoreField(tag) || CustomField(tag, values)) continue;
    zqwStrBuf out;
    if (f->type == SDT_DATE) {
      StrBuf date;
      FormatDate(*v, date);
      out << "  <TR>\n"_html
          << "    <TD><B>"_html << tag << "</A>:</B></TD>\n"_html
          << "    <TD>"_html << date << "</TD>\n"_html
          << "  </TR>\n"_html;
    } else if (f->IsList()) {
      // A list without an entry 0 is left out altogether, label included.
      if (!values->GetVar(f->tag, 0)) continue;
      out << "  <TR>\n"_html
          << "    <TD VALIGN=top><B>"_html << tag << "</A>:</B></TD>\n"_html
          << "    <TD>"_html;
      for (int j = 0;; j++) {
        StrPtr *lv = values->GetVar(f->tag, j);
        if (!lv) break;
        out << lv << "<BR>\n"_html;
      }
      out << "    </TD>\n"_html
          << "  </TR>\n"_html;
    } else {
      out << "  <TR>\n"_html
          << "    <TD VALIGN=top><B>"_html << tag << "</A>:</B></TD>\n"_html
          << "    <TD>"_html << v << "</TD>\n"_html
          << "  </TR>\n"_html;
    }
    request << out;
  }
}

void zqwSpecPane::End() {
  request << "</TABLE>\n"_html
          << "<!-- END SPEC PANE -->\n"_html;
}

zqwSpecEditPane::zqwSpecEditPane(zqwView &v, zqwRequest &r) : zqwPane(v, r) {
  singleError = 0;
}

zqwSpecEditPane::~zqwSpecEditPane() {}

// Opens the FORM and TABLE that End closes. The target URL comes from the derived class's
// GetAction; the title isn't written here.
void zqwSpecEditPane::Begin() {
  StrBuf title, url;
  GetAction(title, url);
  zqwStrBuf out;
  out << "<!-- BEGIN SPEC EDIT PANE -->\n"_html
      << "<FORM METHOD=\"POST\" ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\""_html;
  out.AppendURL(url);
  out << "\">\n"_html
      << "  <TABLE BORDER=\"0\">\n"_html;
  request << out;
}

void zqwSpecEditPane::HiddenField(const char *tag, const StrPtr *value) {
  zqwStrBuf out;
  out << "      <INPUT TYPE=hidden NAME=\""_html << tag << "\" VALUE=\""_html << value
      << "\">\n"_html;
  request << out;
}

void zqwSpecEditPane::Render(StrDict *values) {
  if (!spec) return;
  for (int i = 0; i < spec->Count(); i++) {
    SpecElem *f = spec->Get(i);
    const char *tag = f->tag.Text();
    StrPtr *v = values->GetVar(f->tag);
    // Width of the input: 40 stays 40, while 0, a negative length or 200 all become 72.
    int size = f->maxLength;
    if (size <= 0 || size > 72) size = 72;
    // An ignored field with rq set still goes into the post, as a hidden input.
    if (IgnoreField(tag)) {
      if (f->rq) HiddenField(tag, v);
      continue;
    }
    if (CustomField(tag, size, values)) continue;
    // A read-only field with no value is dropped, while an editable one is drawn empty so that it
    // can be filled in.
    if (f->ro && !f->IsList() && !v) continue;
    zqwStrBuf out;
    out << "    <TR>\n"_html;
    // Plain text in a table cell isn't posted by a browser, so a read-only field with rq set needs
    // a hidden input as well. It has to wait until the row is sent, because HiddenField writes
    // straight to the request while the row is still being collected in out.
    bool hiddenCopy = false;
    switch (f->type) {
      case SDT_DATE: {
        StrBuf date;
        if (v) zqwSpecPane::FormatDate(*v, date);
        out << "      <TD><B>"_html << tag << "</A>:</B></TD>\n"_html;
        if (f->ro)
          out << "      <TD>"_html << date << "</TD>\n"_html;
        else
          out << "      <TD><INPUT TYPE=text NAME=\""_html << tag << "\" SIZE="_html << size
              << " VALUE=\""_html << date << "\"></TD>\n"_html;
        break;
      }
      case SDT_WLIST:
      case SDT_LLIST:
        out << "      <TD VALIGN=top><B>"_html << tag << "</A>:</B></TD>\n"_html
            << "      <TD>\n"_html
            << "        <TEXTAREA NAME=\""_html << tag << "\" ROWS=6 COLS="_html << size
            << ">"_html;
        for (int j = 0;; j++) {
          StrPtr *lv = values->GetVar(f->tag, j);
          if (!lv) break;
          out << lv << "\n"_html;
        }
        out << "</TEXTAREA>\n"_html
            << "      </TD>\n"_html;
        break;
      case SDT_TEXT:
      case SDT_BULK:
        out << "      <TD VALIGN=top><B>"_html << tag << "</A>:</B></TD>\n"_html
            << "      <TD>\n"_html
            << "        <TEXTAREA NAME=\""_html << tag << "\" ROWS=10 COLS="_html << size
            << ">"_html << v << "\n"_html
            << "</TEXTAREA>\n"_html
            << "      </TD>\n"_html;
        break;
      case SDT_SELECT: {
        out << "      <TD><B>"_html << tag << "</A>:</B></TD>\n"_html
            << "      <TD>\n"_html
            << "        <SELECT NAME=\""_html << tag << "\">\n"_html;
        // The choices are separated by slashes. For open/closed the first pass takes 4 characters,
        // open, and moves p past the slash; the second finds no slash, takes the remaining 6 and
        // stops. An empty string gives no options. If v matches none, no OPTION is marked and a
        // browser shows the first.
        const char *p = f->values.Text();
        while (*p) {
          const char *slash = strchr(p, '/');
          StrRef alt(p, slash ? (int)(slash - p) : (int)strlen(p));
          out << "          <OPTION"_html;
          if (v && *v == alt) out << " SELECTED"_html;
          out << ">"_html << alt << "\n"_html;
          if (!slash) break;
          p = slash + 1;
        }
        out << "        </SELECT>\n"_html
            << "      </TD>\n"_html;
        break;
      }
      default:
        if (f->ro) {
          out << "      <TD VALIGN=top><B>"_html << tag << "</A>:</B></TD>\n"_html
              << "      <TD>"_html << v << "</TD>\n"_html;
          hiddenCopy = f->rq;
        } else {
          out << "      <TD><B>"_html << tag << "</A>:</B></TD>\n"_html
              << "      <TD><INPUT TYPE=text NAME=\""_html << tag << "\" SIZE="_html << size
              << " VALUE=\""_html << v << "\"></TD>\n"_html;
        }
        break;
    }
    out << "    </TR>\n"_html;
    request << out;
    if (hiddenCopy) HiddenField(tag, v);
  }
}

// End calls this inside a centred cell, so a derived class can replace the button without touching
// the table around it.
void zqwSpecEditPane::DrawSubmitButton() {
  request << "<INPUT TYPE=submit VALUE=\"Save\">\n"_html;
}

void zqwSpecEditPane::End() {
  // After an error the button is left out, but the TABLE and FORM are still closed.
  if (!errorShown) {
    request << "    <TR>\n"_html
            << "      <TD COLSPAN=2 ALIGN=center>\n"_html;
    DrawSubmitButton();
    request << "      </TD>\n"_html
            << "    </TR>\n"_html;
  }
  request << "  </TABLE>\n"_html
          << "</FORM>\n"_html
          << "<!-- END SPEC EDIT PANE -->\n"_html;
}
