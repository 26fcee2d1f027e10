// Markup and text for pages.

#include "zqwstrbuf.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "charclass.h"
#include "datetime.h"

// Writes into a page buffer along two paths: markup goes through AddMarkup byte for byte, while
// text passes through EscapeHTML first. DoExpand is the single engine behind the three Expand
// calls: it copies literal template markup, looks each hole up in the dictionary and hands the
// value to EscapeHTML, AppendHref or AddTime. The URL functions work byte by byte; EncodeURLPart
// fills a plain StrBuf, and AppendHref HTML-escapes that result before it reaches the page.
zqwStrBuf::~zqwStrBuf() {}

zqwStrBuf &zqwStrBuf::operator<<(zqwHtml markup) {
  AddMarkup(markup.Text(), markup.Length());
  return *this;
}

zqwStrBuf &zqwStrBuf::operator<<(const zqwStrBuf &markup) {
  AddMarkup(markup.Text(), markup.Length());
  return *this;
}

zqwStrBuf &zqwStrBuf::operator<<(const char *text) {
  // A null pointer appends nothing, so optional strings can be streamed without a test.
  if (text) EscapeHTML(StrRef(text));
  return *this;
}

zqwStrBuf &zqwStrBuf::operator<<(int v) {
  StrNum n(v);
  AddMarkup(n.Text(), n.Length());
  return *this;
}

zqwStrBuf &zqwStrBuf::EscapeHTML(const StrPtr &text) {
  // The bytes are read as unsigned because a signed char of 128 or more would be negative and slip
  // through the "< 128" test below.
  const unsigned char *p = (const unsigned char *)text.Text();
  const unsigned char *end = p + text.Length();
  while (p < end) {
    // Copy the run that needs nothing in one go.
    const unsigned char *run = p;
    while (p < end && *p < 128 && *p != '<' && *p != '>' && *p != '&' && *p != '"') p++;
    if (p > run) AddMarkup((const char *)run, (int)(p - run));
    // The run may have reached the end of the text; without this test the switch would read one
    // byte past it.
    if (p == end) break;
    switch (*p) {
      case '<':
        AddMarkup("&lt;", 4);
        break;
      case '>':
        AddMarkup("&gt;", 4);
        break;
      case '&':
        AddMarkup("&amp;", 5);
        break;
      case '"':
        AddMarkup("&quot;", 6);
        break;
      default: {
        // Only bytes of 128 to 255 get here, so "&#255;", six characters, is the longest entity.
        // Byte 233 gives 233 / 100 = 2, 233 / 10 % 10 = 3 and 233 % 10 = 3, hence "&#233;".
        char ent[8];
        int n = 0;
        int v = *p;
        ent[n++] = '&';
        ent[n++] = '#';
        if (v >= 100) ent[n++] = (char)('0' + v / 100);
        ent[n++] = (char)('0' + v / 10 % 10);
        ent[n++] = (char)('0' + v % 10);
        ent[n++] = ';';
        AddMarkup(ent, n);
      }
    }
    p++;
  }
  return *this;
}

static const char kHex[] = "0123456789ABCDEF";

zqwStrBuf &zqwStrBuf::EscapeURL(const StrPtr &text) {
  const char *p = text.Text();
  const char *end = text.End();
  for (; p < end; p++) {
    // strchr also finds the terminating NUL of its list, so the second test keeps a NUL byte from
    // being encoded.
    if (strchr(";<>\"%{}|^~[]`", *p) && *p) {
      char enc[3] = {'%', kHex[(unsigned char)*p >> 4], kHex[*p & 15]};
      AddMarkup(enc, 3);
    } else {
      AddMarkup(p, 1);
    }
  }
  return *this;
}

zqwStrBuf &zqwStrBuf::AppendEscapedURL(const StrBuf &text) {
  if (text.Length()) EscapeURL(text);
  return *this;
}

void zqwStrBuf::EncodeURLPart(const StrPtr &in, const char *extra, StrBuf &out) {
  const unsigned char *p = (const unsigned char *)in.Text();
  const unsigned char *end = p + in.Length();
  for (; p < end; p++) {
    unsigned c = *p;
    // The "<= 0x20" test comes first so that a NUL never reaches either strchr, which would match
    // the list's own terminator. A "&", "/", ":" or "@" passes unchanged unless `extra` names it.
    bool enc = c <= 0x20 || c >= 0x7F || strchr("%\"'<>\\^`{|}#?", (int)c) ||
               (extra && strchr(extra, (int)c));
    if (enc) {
      char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.Append(e, 3);
    } else {
      out.Append((const char *)p, 1);
    }
  }
}

zqwStrBuf &zqwStrBuf::AppendHref(const StrPtr &name) {
  const char *colon = (const char *)memchr(name.Text(), ':', name.Length());
  const char *slash = (const char *)memchr(name.Text(), '/', name.Length());
  // "a:b/c" is guarded and becomes "./a:b/c"; "a/b:c" is not, since its first "/" comes before the
  // ":". EncodeURLPart leaves both characters alone, so only this prefix keeps the name relative.
  bool guard = (colon && (!slash || colon < slash)) ||
               (name.Length() >= 2 && name[0] == '/' && name[1] == '/');
  StrBuf url;
  if (guard) url.Append("./");
  EncodeURLPart(name, nullptr, url);
  // Percent-encoding has already removed quotes and angle brackets; what is left for this step is
  // "&", which becomes "&amp;".
  return EscapeHTML(url);
}

zqwStrBuf &zqwStrBuf::AppendURL(const StrPtr &encodedUrl) {
  return EscapeHTML(encodedUrl);
}

void zqwStrBuf::UnescapeURL(const StrPtr &in, StrBuf &out) {
  const char *p = in.Text();
  const char *end = in.End();
  while (p < end) {
    // The length test keeps p[1] and p[2] inside the text, so a final "%4" is copied. Decoded
    // bytes are not looked at again: "%2541" becomes "%41".
    if (*p == '%' && end - p >= 3 && HexDigitValue(p[1]) >= 0 && HexDigitValue(p[2]) >= 0) {
      char c = (char)(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2]));
      out.Append(&c, 1);
      p += 3;
    } else {
      out.Append(p++, 1);
    }
  }
}

static void ReplaceChar(const StrPtr &in, char c, const char *with, StrBuf &out) {
  const char *p = in.Text();
  const char *end = in.End();
  while (p < end) {
    const char *q = (const char *)memchr(p, c, end - p);
    // With no further match the rest is copied as one run, and p then moves beyond end, which
    // stops the loop.
    if (!q) q = end;
    out.Append(p, (int)(q - p));
    if (q < end) out.Append(with);
    p = q + 1;
  }
}

void zqwStrBuf::EscapeAmp(const StrPtr &in, StrBuf &out) {
  ReplaceChar(in, '&', "%26", out);
}

void zqwStrBuf::EscapeDQuotes(const StrPtr &in, StrBuf &out) {
  ReplaceChar(in, '"', "%22", out);
}

// Templates

zqwStrBuf &zqwStrBuf::Expand(zqwHtml tmpl, StrDict &vars) {
  return DoExpand(tmpl, vars, 0, 0, 0);
}

zqwStrBuf &zqwStrBuf::ExpandList(zqwHtml tmpl, StrDict &vars, int i) {
  return DoExpand(tmpl, vars, 1, i, 0);
}

zqwStrBuf &zqwStrBuf::ExpandArray(zqwHtml tmpl, StrDict &vars, int i, int j) {
  return DoExpand(tmpl, vars, 2, i, j);
}

// Whether the markup just before `at` opens a link attribute's value.
static bool OpensLink(const char *start, const char *at) {
  // Only the template's own bytes are compared, so an attribute opened by an earlier append is not
  // recognized. The length test in the loop keeps the comparison from starting before the
  // template.
  static const char *const kAttrs[] = {"HREF=\"", "SRC=\"", "ACTION=\""};
  for (const char *a : kAttrs) {
    int n = (int)strlen(a);
    if (at - start >= n && !strncasecmp(at - n, a, n)) return true;
  }
  return false;
}

void zqwStrBuf::AddTime(const StrPtr &value, const char *fmt, int fmtLen) {
  // Decimal seconds; a value out of range counts as no time.
  char *endp = nullptr;
  long long t = strtoll(value.Text(), &endp, 10);
  // The first test catches a value without digits. The upper limit is there because the time is
  // narrowed to int for DateTime below.
  if (endp == value.Text() || t < 0 || t > INT_MAX) return;
  StrBuf f;
  for (int k = 0; k < fmtLen; k++) {
    if (fmt[k] == '*' && k + 1 < fmtLen && fmt[k + 1] == '*') {
      f.Append("*");
      k++;
    } else if (fmt[k] == '*') {
      f.Append("%");
    } else if (fmt[k] == '%') {
      f.Append("%%");
    } else {
      f.Append(fmt + k, 1);
    }
  }
  char buf[257];
  if (DateTime((int)t).FmtLocal(f.Text(), buf, sizeof buf)) EscapeHTML(StrRef(buf));
}

zqwStrBuf &zqwStrBuf::DoExpand(zqwHtml tmpl, StrDict &vars, int kind, int i, int j) {
  const char *start = tmpl.Text();
  const char *p = start;
  const char *end = start + tmpl.Length();
  while (p < end) {
    const char *open = (const char *)memchr(p, '%', end - p);
    // Both breaks leave p at the first byte not yet copied, so the append after the loop writes
    // the remainder, a lone "%" included.
    if (!open) break;
    const char *close = (const char *)memchr(open + 1, '%', end - open - 1);
    if (!close) break;
    AddMarkup(p, (int)(open - p));
    p = close + 1;
    if (close == open + 1) {
      AddMarkup("%", 1);
      continue;
    }
    const char *hole = open + 1;
    const char *at = (const char *)memchr(hole, '@', close - hole);
    // The search for "?" starts at the "@" when there is one. "t@*Y?none" splits into the name
    // "t", the format "*Y" and the fallback "none".
    const char *q = (const char *)memchr(at ? at : hole, '?', close - (at ? at : hole));
    const char *nameEnd = at ? at : q ? q : close;
    StrRef name(hole, (int)(nameEnd - hole));
    StrBuf n(name);
    StrPtr *v = kind == 0 ? vars.GetVar(n) : kind == 1 ? vars.GetVar(n, i) : vars.GetVar(n, i, j);
    if (!v) {
      // The fallback is part of the template, hence markup, and goes out unescaped.
      if (q) AddMarkup(q + 1, (int)(close - q - 1));
    } else if (at) {
      AddTime(*v, at + 1, (int)((q ? q : close) - at - 1));
    } else if (!q) {
      if (OpensLink(start, open))
        AppendHref(*v);
      else
        EscapeHTML(*v);
    }
  }
  if (p < end) AddMarkup(p, (int)(end - p));
  return *this;
}
