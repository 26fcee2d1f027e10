// zqwURL: the URLs of zqweb's pages. A URL carries the page's state in its
// path and the page's own arguments in its query:
//
//   /@md=d&cd=//depot/a/&c=x7Q@//depot/a/f.c?ac=22&rev1=3
//     ^ state section ^           ^ node path ^ dynamic arguments
//
// State arguments sit between "/@" and the next "@", separated by "&"; one
// "/" after that "@" is a separator; the node path runs to "?"; dynamic
// arguments follow, separated by "&". Values (never names) are %-decoded
// once when parsed.
//
// Two kinds of text meet here and must not be mixed up:
// - values as the dictionaries hold them (state, dynamic arguments, paths,
//   nodes): decoded text, any bytes;
// - URLs as the builders make them: every value percent-encoded for its
//   place, so a URL parses back to the values it was built from, whatever
//   "@", "&", "#", "?", "%" or other bytes they hold. Such a URL is written
//   into a page with zqwStrBuf::AppendURL (HTML-escaped only) and into a
//   header with HeaderSafeURL; it is never URL-escaped again.
#pragma once

#include "strbuf.h"
#include "strdict.h"
#include "zqwallcommands.h"
#include "zqwstrbuf.h"

class zqwURL {
 public:
  zqwURL() {}
  virtual ~zqwURL();

  // Empties both dictionaries and fills them from url. The node path goes
  // into dynamic as `path`. A URL that does not begin with "/" yields
  // nothing. A "%" not followed by two hex digits stays as it is; carriage
  // returns and NULs, decoded or not, are dropped from values.
  static void ParseURL(const StrPtr &url, StrBufDict *state, StrBufDict *dynamic);

  // base = "http://" host "/@md=..&cd=.." [&c=cache-buster] then every other
  // state argument present, in the order of the state table, then "@" (and
  // one more "/" outside depot syntax), then the directory part of path;
  // node = the path's last component (decoded). host must be a host[:port]
  // text; the caller checks it.
  void CreateBaseAndNode(StrBuf &base, StrBuf &node, const char *host, const char *path,
                         StrBufDict *state, bool depotSyntax, bool cacheBuster);

  // out = "/" + a state section from state with the argument `name` set to
  // value (left out when value is null) + "@" + node (or value when name is
  // "path"), with a "/" in front unless it begins with "//". Other
  // arguments are written only when not empty. With update the dictionary
  // takes the change. A server-relative, encoded URL.
  void SetNewBase(StrBuf &out, StrBufDict *state, bool update, const StrPtr &node, const char *name,
                  const char *value, bool cacheBuster);

  // The link to a page: base (an encoded URL from these builders, or null
  // for the current page); for code 98 nothing more; else "?ac=" code and,
  // when dynamic is given, "&fl=", "&arg=", "&rev1=", "&rev2=", "&sr=",
  // "&sr2=", "&mx=" for each value present and "&pw" when pw is present.
  static void ConstructURL(StrBuf &out, const char *base, AllCommands code, StrBufDict *dynamic);
  // The target of a redirect (see the table in the .cc); encoded.
  static void ConstructLocationURL(StrBuf &out, const char *base, AllCommands code,
                                   StrBufDict *dynamic);
  // <IMG SRC="src?ac=20" HEIGHT=".." WIDTH=".." [BORDER="0"] ALT="..">
  static void ConstructIcon(zqwStrBuf &out, const char *src, int height, int width, const char *alt,
                            bool noBorder);

  // "//" stays; an empty path becomes "//". Outside workspace mode (2) a
  // path gets exactly two leading slashes. Path-browser codes get a
  // trailing "/", file-browser codes lose it.
  static void NormalizePath(StrBuf &path, AllCommands code, int mode);
  // The start of the path's last component, inside path. In depot syntax a
  // revision suffix ("@...") belongs to the component; in local syntax the
  // local file decides (a directory has an empty last component).
  static const char *GetNodeLocation(const char *path, bool depotSyntax);
  static const char *GetPathSeparator(char *out);
  static bool IsRootPath(const char *path);

  // Three base-62 digits of n mod 238328, most significant first.
  static void CacheBusterDigits(int n, char out[4]);
  // A new cache-buster: rand() after one srand(time) per process.
  static void NewCacheBuster(char out[4]);

  // Encoders of values for each place of a URL.
  static void EncodeStateValue(const StrPtr &v, StrBuf &out);
  static void EncodePath(const StrPtr &p, StrBuf &out);
  static void EncodeQueryValue(const StrPtr &v, StrBuf &out);
  // A URL for a header line: LF and NUL dropped, every other byte at or
  // below the blank, 0x7F and bytes at or above 0x80 percent-encoded; all
  // else as it is, so an encoded URL passes unchanged.
  static void HeaderSafeURL(const StrPtr &url, StrBuf &out);

 private:
  static void SetOneBaseArg(const char *name, const StrPtr *existing, int *count, StrBuf &out,
                            StrBufDict *state, bool update, const char *replacedName,
                            const char *newValue);
};
