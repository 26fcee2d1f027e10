// libFuzzer target: form text parsed against a definition with every field
// type, then formatted and parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "spec.h"
#include "specparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *kDef =
      "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;"
      "val:open/suspended/closed;;Description;code:105;type:text;rq;;"
      "Files;code:106;type:wlist;words:2;;Lines;code:107;type:llist;;"
      "Date;code:108;type:date;ro;;Bulk;code:109;type:bulk;;";
  for (int validate = 0; validate < 2; validate++) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    Spec s(kDef, "");
    SpecDataTable d;
    Error e;
    s.Parse(text.data(), &d, &e, validate);
    if (e.Test()) continue;
    // What parsed formats to a text that parses again to the same form,
    // unless a value holds a quote: a quoted stretch may run over line
    // ends (even to the end of the text), and the format writes values as
    // they are.
    StrBuf once;
    s.Format(&d, &once);
    std::vector<char> t2(once.Text(), once.Text() + once.Length() + 1);
    SpecDataTable d2;
    Error e2;
    s.Parse(t2.data(), &d2, &e2, validate);
    if (strchr(once.Text(), '"')) continue;
    if (e2.Test()) abort();
    StrBuf twice;
    s.Format(&d2, &twice);
    if (!(once == twice)) abort();
  }
  // The tokenizer alone, in both modes, reaches the end.
  for (int mode = 0; mode < 2; mode++) {
    std::vector<char> raw(data, data + size);
    raw.push_back('\0');
    SpecParse p(raw.data());
    StrBuf tok;
    Error te;
    size_t n = 0;
    while (p.GetToken(mode, &tok, &te) != SpecParse::tEOS && !te.Test())
      if (++n > 2 * size + 16) abort();
  }
  return 0;
}
