// Leading single-letter flags of an argument list, and the check of how many arguments remain.

#include "options.h"

#include <cstring>

const ErrorId ErrOptions::TooMany = {ErrorOf(E_FATAL, 0, EV_FAULT, 1, 0),
                                     "Too many options on command!"};
const ErrorId ErrOptions::Invalid = {ErrorOf(E_FAILED, 1, EV_USAGE, 1, 0), "Invalid option: -%1."};
const ErrorId ErrOptions::NeedsArg = {ErrorOf(E_FAILED, 1, EV_USAGE, 1, 0),
                                      "Option: -%1 needs argument."};
const ErrorId ErrOptions::ExtraArg = {ErrorOf(E_FAILED, 0, EV_USAGE, 1, 0),
                                      "Unexpected arguments."};
const ErrorId ErrOptions::WrongArg = {ErrorOf(E_FAILED, 0, EV_USAGE, 1, 0),
                                      "Missing/wrong number of arguments."};
const ErrorId ErrOptions::Usage = {ErrorOf(E_FAILED, 1, EV_USAGE, 1, 0), "Usage: %1"};

static const char kTrue[] = "true";

// The absent argument of the command-line form.
static char *absentArgv[1] = {nullptr};

// Finds letter among the option letters of opts (skipping the ':' and '.'
// that follow letters) and returns its modifier ('\0', ':' or '.'), or -1
// when it is not an option letter.
static int FindFlag(const char *opts, char letter) {
  for (const char *p = opts; *p; p++) {
    char mod = (p[1] == ':' || p[1] == '.') ? p[1] : 0;
    if (*p == letter) return mod;
    if (mod) p++;
  }
  return -1;
}

static void AddUsage(const char *usage, Error *e) {
  if (usage) e->Set(ErrOptions::Usage) << usage;
}

int Options::ParseOpts(int n, const StrRef *args, const char *opts, const char *usage, Error *e) {
  int i = 0;
  while (i < n) {
    const StrRef &a = args[i];
    if (a.Length() < 2 || a.Text()[0] != '-') break;
    int next = i + 1;
    const char *p = a.Text() + 1;
    const char *end = a.End();
    while (p < end) {
      // Checked per letter: one grouped argument can hold many switches.
      if (optc >= kMaxOptions) {
        e->Set(ErrOptions::TooMany);
        return i;
      }
      int mod = FindFlag(opts, *p);
      if (mod < 0) {
        e->Set(ErrOptions::Invalid) << StrRef(p, (int)(end - p));
        AddUsage(usage, e);
        return i;
      }
      int k = optc;
      flag[k] = *p++;
      if (mod == '.') {
        value[k].Set(p, (int)(end - p));
        optc++;
        break;
      }
      if (mod == ':') {
        if (p < end) {
          value[k].Set(p, (int)(end - p));
        } else if (next < n) {
          value[k].Set(args[next]);
          next++;
        } else {
          e->Set(ErrOptions::NeedsArg) << StrRef(p - 1, 1);
          AddUsage(usage, e);
          return i;
        }
        optc++;
        break;
      }
      value[k].Set(kTrue, 4);
      optc++;
    }
    i = next;
  }
  return i;
}

void Options::CheckCount(int n, int flags, const char *usage, Error *e) {
  if ((n == 1 && (flags & OPT_ONE)) || (n == 2 && (flags & OPT_TWO)) ||
      (n == 3 && (flags & OPT_THREE)) || (n >= 4 && (flags & OPT_MORE)) ||
      (n == 0 && (flags & (OPT_NONE | OPT_MAKEONE))))
    return;
  e->Set((flags & OPT_NONE) ? ErrOptions::ExtraArg : ErrOptions::WrongArg);
  AddUsage(usage, e);
}

void Options::Parse(int &argc, char **&argv, const char *opts, int flags, const char *usage,
                    Error *e) {
  if (e->Test()) return;
  // Views of the arguments; options stop at the first that is not one, so
  // only the leading ones matter, but a value may be the next argument.
  int n = argc > 0 ? argc : 0;
  StrRef *args = new StrRef[n ? n : 1];
  // An absent argument (a null) is never an option.
  for (int i = 0; i < n; i++)
    if (argv[i]) args[i].Set(argv[i]);
  int used = ParseOpts(n, args, opts, usage, e);
  delete[] args;
  if (e->Test()) return;
  argc = n - used;
  argv += used;
  CheckCount(argc, flags, usage, e);
  if (e->Test()) return;
  if (!argc && !(flags & OPT_NONE) && (flags & OPT_MAKEONE)) {
    argc = 1;
    argv = absentArgv;
  }
}

void Options::Parse(int &argc, StrPtr *&argv, const char *opts, int flags, const char *usage,
                    Error *e) {
  if (e->Test()) return;
  int n = argc > 0 ? argc : 0;
  StrRef *args = new StrRef[n ? n : 1];
  // A null argv is the absent argument left by an earlier Parse.
  for (int i = 0; argv && i < n; i++) args[i].Set(argv[i]);
  int used = ParseOpts(n, args, opts, usage, e);
  delete[] args;
  if (e->Test()) return;
  argc = n - used;
  if (argv) argv += used;
  CheckCount(argc, flags, usage, e);
  if (e->Test()) return;
  if (!argc && !(flags & OPT_NONE) && (flags & OPT_MAKEONE)) {
    argc = 1;
    argv = nullptr;
  }
}

StrPtr *Options::GetValue(char letter, int n) {
  for (int i = 0; i < optc; i++)
    if (flag[i] == letter && n-- == 0) return &value[i];
  return nullptr;
}
