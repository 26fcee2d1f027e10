// Panes that show a command's plain output: command results, diffs, file texts, a file's bytes as
// the whole response, and the password probe.

#include "zqwtextpanes.h"

#include <cstring>

#include "filesys.h"
#include "zqwview.h"

// Command status

zqwCmdPane::zqwCmdPane(zqwView &v, zqwRequest &r, const char *cmd) : zqwPane(v, r), cmdBegun(0) {
  singleError = 0;
  // The string is escaped as it enters the buffer, because Begin later writes command out as
  // finished markup. A null cmd leaves the command line blank.
  command << (cmd ? cmd : "");
}

zqwCmdPane::zqwCmdPane(zqwView &v, zqwRequest &r, const zqwStrBuf &commandMarkup)
    : zqwPane(v, r), cmdBegun(0), command(commandMarkup) {
  singleError = 0;
}

zqwCmdPane::~zqwCmdPane() {}

void zqwCmdPane::Begin() {
  // A second call writes nothing, so the list is opened once per pane.
  if (cmdBegun) return;
  cmdBegun = 1;
  zqwStrBuf out;
  out << "<!-- BEGIN STATUS PANE -->\n"_html
      << "<DL>\n"_html
      << "  <DT><b>Command:</b>\n"_html
      << "  <DD>"_html << zqwHtml::Trusted(command) << "\n"_html
      << "  <DT><b>Result:</b>\n"_html;
  request << out;
}

// Each info line becomes its own entry under the Result term that Begin wrote; text is escaped on
// the way.
void zqwCmdPane::RenderInfo(const char *text) {
  zqwStrBuf out;
  out << "  <DD>"_html << text << "\n"_html;
  request << out;
}

void zqwCmdPane::End() {
  request << "</DL>\n"_html
          << "<!-- END STATUS PANE -->\n"_html;
}

// Diffs

zqwDiffPane::~zqwDiffPane() {}

void zqwDiffPane::Begin() {
  request << "<!-- BEGIN DIFF PANE -->\n"_html;
}

// The table is opened by the first text and not by Begin, so a diff without text leaves no empty
// table.
void zqwDiffPane::RenderText(const char *text) {
  // Set before the limit check, so that text dropped by the limit still keeps End from reporting
  // no differences.
  outputSeen = 1;
  if (!tableOpen) {
    request << "  <TD BGCOLOR=white WIDTH=\"100%\">\n"_html
            << "    <TABLE BORDER=\"0\">\n"_html
            << "      <TR>\n"_html
            << "        <TD>\n"_html
            << "          <PRE>"_html;
    tableOpen = 1;
  }
  if (!CheckContentLimit()) request << text;
}

// Only a line containing "files differ" is shown; other info lines are dropped. It counts as
// output but opens no table, so End has nothing to close for it.
void zqwDiffPane::RenderInfo(const char *text) {
  if (!strstr(text, "files differ")) return;
  outputSeen = 1;
  request << text;
}

void zqwDiffPane::End() {
  if (tableOpen)
    request << "          </PRE>\n"_html
            << "        </TD>\n"_html
            << "      </TR>\n"_html
            << "    </TABLE>\n"_html
            << "  </TD>\n"_html
            << "</TR>\n"_html;
  // An error also rules this line out: a diff that failed proves nothing about the files.
  if (!errorShown && !outputSeen) request << "No differences found.\n"_html;
  request << "<!-- END DIFF PANE -->\n"_html;
}

// File texts

void zqwTextBlockPane::Begin() {
  zqwStrBuf out;
  out << "<!-- BEGIN "_html << name << " PANE -->\n"_html;
  request << out;
}

void zqwTextBlockPane::Text(const char *data, int length) {
  if (!tableOpen) {
    request << "<TABLE BORDER=\"0\">\n"_html
            << "  <TR>\n"_html
            << "    <TD>\n"_html
            << "      <PRE>"_html;
    tableOpen = 1;
  }
  // The explicit length matters because the chunks from zqwReadLocalPane carry no terminating
  // zero.
  if (!CheckContentLimit()) request << StrRef(data, length);
}

void zqwTextBlockPane::End() {
  zqwStrBuf out;
  // tableOpen doubles as the sign that Text was called. A local file that was refused or could not
  // be opened never reaches Text and ends here too.
  if (tableOpen)
    out << "      </PRE>\n"_html
        << "    </TD>\n"_html
        << "  </TR>\n"_html
        << "</TABLE>\n"_html;
  else
    out << "File not found, or file is empty.\n"_html;
  out << "<!-- END "_html << name << " PANE -->\n"_html;
  request << out;
}

zqwPrintPane::~zqwPrintPane() {}

zqwReadLocalPane::~zqwReadLocalPane() {}

void zqwReadLocalPane::Render(StrDict *record) {
  StrPtr *path = record->GetVar("clientFile");
  // A link on the way may lead out of the workspace.
  if (!path || !zqwView::ResolvesInsideRoot(*path, root)) return;
  FileSys *f = FileSys::Create(FST_TEXT);
  f->Set(*path);
  Error e;
  // A failed open is left in e, which keeps the loop from running; End then reports the file as
  // not found.
  f->Open(FOM_READ, &e);
  StrBuf chunk;
  // Testing the limit here as well as in Text stops the reading itself, so a huge file is not read
  // to its end for output that would be dropped.
  while (!e.Test() && !CheckContentLimit()) {
    // Alloc extends the buffer, so without Clear it would grow by 8192 bytes on each pass.
    chunk.Clear();
    char *at = chunk.Alloc(8192);
    int n = f->Read(at, 8192, &e);
    if (n <= 0) break;
    Text(at, n);
  }
  Error ce;
  f->Close(&ce);
  delete f;
}

// Raw content

zqwMimeContentPane::zqwMimeContentPane(zqwView &v, zqwRequest &r, const char *type)
    : zqwPane(v, r),
      dataWritten(0),
      headerWritten(0),
      contentType(type ? type : "application/octet-stream") {}

zqwMimeContentPane::~zqwMimeContentPane() {}

void zqwMimeContentPane::Header(const char *type) {
  // The first caller fixes the content type: contentType from RenderBinary, or text/html from
  // RenderError.
  if (headerWritten) return;
  headerWritten = 1;
  zqwStrBuf out;
  out << "HTTP/1.0 200 OK\n"_html
      << "Content-Type: "_html << type << "\n"_html
      << "X-Content-Type-Options: nosniff\n"_html
      << "Content-Security-Policy: sandbox; default-src 'none'\n"_html
      << "\n"_html;
  request << out;
}

void zqwMimeContentPane::RenderText(const char *text) {
  RenderBinary(text, (int)strlen(text));
}

// The header must precede the bytes, which go out through WriteRaw unescaped. dataWritten then
// silences later error lines.
void zqwMimeContentPane::RenderBinary(const char *data, int length) {
  Header(contentType.Text());
  request.WriteRaw(data, length);
  dataWritten = 1;
}

void zqwMimeContentPane::RenderError(const char *text, bool escape) {
  // An error ahead of the file's bytes becomes the response, as HTML. A second such error finds
  // the header written and adds only its line.
  if (!dataWritten && !headerWritten) Header("text/html");
  // Past the file's first bytes the response is the file: an error line
  // would only corrupt it.
  if (dataWritten) return;
  zqwPane::RenderError(text, escape);
}

void zqwMimeContentPane::End() {
  // Going through RenderError gives this message its text/html header. An earlier error has
  // already set headerWritten and is not followed by it.
  if (!dataWritten && !headerWritten) RenderError("File not found, or file is empty.", true);
}

// Password probe

zqwPasswdTestPane::~zqwPasswdTestPane() {}

// Writes nothing. One error text containing "ZQPASSWD" sets the flag for good; other errors leave
// it alone.
void zqwPasswdTestPane::RenderError(const char *text, bool) {
  if (strstr(text, "ZQPASSWD")) passwordError = 1;
}
