// Markup and text for pages. A page is made of two kinds of pieces: markup,
// which goes out as it is, and text, which is always escaped on its way in.
// Markup comes only from string literals ("<TD>"_html), from zqwStrBuf,
// whose every append escapes the text it is given, or from a call named
// Trusted, so that putting raw text into a page is never an accident.
#pragma once

#include <cstddef>

#include "strbuf.h"
#include "strdict.h"

// A view of markup; owns nothing.
class zqwHtml {
 public:
  const char *Text() const { return text; }
  int Length() const { return length; }

  // Text that the caller vouches for as markup: bytes already escaped by
  // code that escaped every dynamic piece of them. Each call is a place to
  // audit; the text must outlive the view.
  static zqwHtml Trusted(const StrPtr &markup) { return zqwHtml(markup.Text(), markup.Length()); }

 private:
  constexpr zqwHtml(const char *t, int n) : text(t), length(n) {}
  friend constexpr zqwHtml operator""_html(const char *s, size_t n);

  const char *text;
  int length;
};

// Markup from a string literal: "<TR>\n"_html.
constexpr zqwHtml operator""_html(const char *s, size_t n) {
  return zqwHtml(s, (int)n);
}

// A StrBuf that holds markup. Text appended with << or EscapeHTML is
// HTML-escaped; markup is appended as a zqwHtml. StrBuf's raw appends are
// hidden; reaching them through a StrBuf& is the deliberate way round.
//
// Templates are markup with holes between "%" signs:
//   "%%"            one "%"
//   "%name%"        the variable's value, escaped; nothing when missing.
//                   A hole that opens an HREF, SRC or ACTION attribute
//                   value (right after `HREF="`) writes the value as a
//                   relative link (AppendHref).
//   "%name@fmt%"    the value as seconds since 1970 in local time, by the
//                   strftime format fmt with "*" for "%" and "**" for "*";
//                   nothing for a negative time or a missing variable.
//   "%name?text%"   text when the variable is missing, else nothing; also
//                   after "@fmt".
// A "%" without a closing "%" and the rest of the template are copied.
class zqwStrBuf : public StrBuf {
 public:
  zqwStrBuf() {}
  explicit zqwStrBuf(zqwHtml markup) { *this << markup; }
  zqwStrBuf(const zqwStrBuf &o) : StrBuf(o) {}
  zqwStrBuf &operator=(const zqwStrBuf &o) {
    StrBuf::operator=(o);
    return *this;
  }
  virtual ~zqwStrBuf();

  // Each appends and returns *this.
  virtual zqwStrBuf &Expand(zqwHtml tmpl, StrDict &vars);
  // Names are looked up with one index ("name0") or two ("name0,1").
  zqwStrBuf &ExpandList(zqwHtml tmpl, StrDict &vars, int i);
  zqwStrBuf &ExpandArray(zqwHtml tmpl, StrDict &vars, int i, int j);
  // kind 0 plain names, 1 one index, 2 two indexes.
  zqwStrBuf &DoExpand(zqwHtml tmpl, StrDict &vars, int kind, int i, int j);

  // "<", ">", "&", the double quote as entities; bytes of 128 or more as
  // "&#N;"; all else unchanged. Safe as element text and inside a
  // double-quoted attribute value.
  zqwStrBuf &EscapeHTML(const StrPtr &text);
  // The URL escaping of link texts: ; < > " % { } | ^ ~ [ ] and the
  // backquote as %XX; everything else unchanged. The result is safe inside
  // a double-quoted attribute value.
  zqwStrBuf &EscapeURL(const StrPtr &text);
  // EscapeURL of a non-empty text; nothing for an empty one.
  zqwStrBuf &AppendEscapedURL(const StrBuf &text);
  // A name (file, directory, client, user...) as a link relative to the
  // page: a "./" in front when a ":" comes before the first "/" or the name
  // begins with "//" (so that it never reads as a scheme or another host),
  // every byte a URL path cannot carry as %XX, then HTML-escaped.
  zqwStrBuf &AppendHref(const StrPtr &name);
  // An encoded URL made by the URL builders (zqwURL), HTML-escaped for an
  // attribute value.
  zqwStrBuf &AppendURL(const StrPtr &encodedUrl);

  zqwStrBuf &operator<<(zqwHtml markup);
  zqwStrBuf &operator<<(const zqwStrBuf &markup);
  zqwStrBuf &operator<<(const StrPtr &text) { return EscapeHTML(text); }
  zqwStrBuf &operator<<(const StrPtr *text) { return text ? EscapeHTML(*text) : *this; }
  zqwStrBuf &operator<<(const char *text);
  zqwStrBuf &operator<<(int v);

  // These make text, not markup.
  // Every "%" followed by two hex digits becomes that byte; any other "%"
  // is copied.
  static void UnescapeURL(const StrPtr &in, StrBuf &out);
  // Every "&" as "%26".
  static void EscapeAmp(const StrPtr &in, StrBuf &out);
  // Every double quote as "%22".
  static void EscapeDQuotes(const StrPtr &in, StrBuf &out);
  // Percent-encodes for one part of a URL: every byte at or below the
  // blank, at or above 0x7F, each of % " ' < > \ ^ ` { | } # ? and each
  // byte of `extra` becomes %XX (upper-case hex).
  static void EncodeURLPart(const StrPtr &in, const char *extra, StrBuf &out);

 private:
  using StrBuf::Alloc;
  using StrBuf::Append;
  using StrBuf::Set;
  using StrBuf::operator<<;
  using StrBuf::operator=;

  void AddMarkup(const char *p, int n) { StrBuf::Append(p, n); }
  void AddTime(const StrPtr &value, const char *fmt, int fmtLen);
};
