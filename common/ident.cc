// The program's build identification and its version message.

#include "ident.h"

#include <cstdio>
#include <cstring>

#ifndef ZQ_RELEASE
// Builds the text that identifies the program and formats it as a version message. The global
// ident starts from compile-time macros and the compiler's date. SetProgram rebuilds the
// identification under another name, while Set takes a whole record and splits it into the parts
// that GetMessage prints.
#define ZQ_RELEASE "2026.1"
#endif
#ifndef ZQ_BUILD
#define ZQ_BUILD "1"
#endif

#if defined(__x86_64__)
#define ZQ_ARCH "X86_64"
#elif defined(__i386__)
#define ZQ_ARCH "X86"
#elif defined(__aarch64__)
#define ZQ_ARCH "ARM64"
#else
#define ZQ_ARCH "UNKNOWN"
#endif

#if defined(__linux__)
#define ZQ_OS "LINUX"
#else
#define ZQ_OS "UNIX"
#endif

static const char kPlatform[] = ZQ_OS "_" ZQ_ARCH;

Ident ident("ZQ");

// The compiler's "Mmm dd yyyy" as "yyyy/mm/dd".
static void BuildDate(StrBuf &out) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char *d = __DATE__;
  char m[4] = {d[0], d[1], d[2], 0};
  const char *at = strstr(months, m);
  // For "Mar  7 2026", "Mar" is found at offset 6, which gives month 3; the blank before the 7
  // counts as 0, and the result is 2026/03/07.
  int month = at ? (int)(at - months) / 3 + 1 : 1;
  int day = (d[4] == ' ' ? 0 : d[4] - '0') * 10 + (d[5] - '0');
  char buf[32];
  snprintf(buf, sizeof buf, "%.4s/%02d/%02d", d + 7, month % 100, day % 100);
  out.Set(buf);
}

Ident::Ident(const char *prog) {
  BuildDate(date);
  SetProgram(prog);
}

// Goes back to the compiled-in platform, release and build, so it replaces what an earlier Set
// stored, except the date.
void Ident::SetProgram(const char *prog) {
  program.Set(prog);
  platform.Set(kPlatform);
  release.Set(ZQ_RELEASE);
  build.Set(ZQ_BUILD);
  id.Set("@(#)");
  id << program << "/" << platform << "/" << release << "/" << build;
}

void Ident::Set(const char *identText, const char *buildDate) {
  id.Set(identText);
  date.Set(buildDate);
  // Split "@(#)program/platform/release/build" for the banner lines.
  const char *p = identText;
  if (!strncmp(p, "@(#)", 4)) p += 4;
  StrBuf *parts[4] = {&program, &platform, &release, &build};
  for (int i = 0; i < 4; i++) {
    // The last part takes all remaining text, slashes included; when slashes are missing, the
    // parts left over become empty.
    const char *slash = i < 3 ? strchr(p, '/') : nullptr;
    int n = slash ? (int)(slash - p) : (int)strlen(p);
    parts[i]->Set(p, n);
    p += n;
    if (*p == '/') p++;
  }
}

void Ident::GetMessage(StrBuf *out) const {
  out->Clear();
  *out << program << " (" << platform << ")\n";
  *out << "Release " << release << ", build " << build << ".\n";
  *out << "Rev. ";
  out->Append(id.Text() + 4, id.Length() - 4);
  *out << " (" << date << ").\n";
}
