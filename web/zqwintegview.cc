// The integrate and resolve processors.

#include "zqwintegview.h"

#include <cstring>

#include "enviro.h"
#include "spec.h"
#include "zqprocess.h"
#include "zqwmenupane.h"
#include "zqwtextpanes.h"

namespace {

// A null or empty value counts as having no dash, so an absent form field passes this test.
bool StartsWithDash(const StrPtr *v) {
  return v && v->Length() && v->Text()[0] == '-';
}

const char *const kIntegFlags[] = {"-i", "-d", "-f", "-v", "-t"};
// Compared whole by ModeAllowed, so a longer word that merely begins with one of these is refused.
const char *const kModes[] = {"-as", "-am", "-af", "-ay", "-at"};

// The pressed button among allowed, by the posted formActions list.
StrBuf PressedAction(zqwRequest &r, std::initializer_list<const char *> allowed, int *noBody,
                     StrBufDict *posted, const char *alsoDeclared = nullptr) {
  StrBuf action;
  Spec def;
  // The field is a list because the form names each of its buttons in it; as a single value it
  // could not be walked by index below.
  def.Add(StrRef("formActions"))->type = SDT_LLIST;
  // Lets a caller read one more field out of posted after the call, such as the integrate form's
  // integType.
  if (alsoDeclared) def.Add(StrRef(alsoDeclared));
  *noBody = !r.ProcessForm(def, posted);
  if (*noBody) return action;
  for (int i = 0;; i++) {
    StrPtr *name = posted->GetVar("formActions", i);
    if (!name) break;
    bool known = false;
    for (const char *a : allowed) known = known || *name == a;
    // A browser submits the name of the pressed button only, so being listed in formActions is not
    // enough. With "preview" and "integrate" both listed and only "integrate" posted with a value,
    // "preview" is passed over and "integrate" is returned.
    if (known && posted->GetVar(*name)) {
      action.Set(*name);
      break;
    }
  }
  // Still empty when no allowed button was pressed; the callers then match neither of their
  // actions and leave their state as it was.
  return action;
}

// A trailing separator, then the pattern (or "...").
void AsDirectory(StrBuf &path, const StrBuf &pattern, bool workspace) {
  int n = path.Length();
  char last = n ? path.Text()[n - 1] : 0;
  char sep[4];
  zqwURL::GetPathSeparator(sep);
  // A workspace path may end in the platform's separator or in "/", and either one is enough to
  // keep a second from being added.
  bool has = last == sep[0] || (workspace && last == '/');
  if (!has) path.Append(workspace ? sep : "/");
  path.Append(pattern.Length() ? pattern.Text() : "...");
}

}  // namespace

// Integrate

void zqwIntegProcessorView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_MINI, "result");
  menu.Render(nullptr);
}

// Does more than print: it reads the posted button and integType and leaves integType, preview and
// the start of title for RenderContent. It therefore has to run before RenderContent, which would
// otherwise work with the constructor's values.
void zqwIntegProcessorView::RenderTitle(bool) {
  int noBody;
  StrBufDict posted;
  StrBuf action = PressedAction(request, {"preview", "integrate"}, &noBody, &posted, "integType");
  if (noBody) {
    request << "Error "_html;
    return;
  }
  StrPtr *t = posted.GetVar("integType");
  // A form without the field is handled as type 1, the path form. The messages further down show
  // the others: 0 asks for a file, and 2 takes a whole branch when Use is "b".
  integType = t ? t->Atoi() : 1;
  if (action == "preview") {
    request << "Integrate Preview Result "_html;
    preview = true;
    title.Set("Integrate ");
  } else if (action == "integrate") {
    request << "Integrate Result "_html;
    preview = false;
    title.Set("Integrate ");
  }
}

// Queues the argument for the next command and adds it to the title as well, so the heading shows
// the arguments in the order they are sent. Calls must follow command-line order, with options
// before files.
void zqwIntegProcessorView::Arg(const StrPtr &a) {
  request.zqArg(StrRef(a.Text(), a.Length()));
  title.Append(&a);
  title.Append(" ");
}

void zqwIntegProcessorView::RenderContent() {
  Spec def;
  for (const char *f : {"Path1", "Path2", "Branch", "Use", "DestDir", "Dir", "In", "Rev1", "Rev2",
                        "Pattern", "Changelist"})
    def.Add(StrRef(f));
  // Several flags can be ticked at once, so this field is collected as a list and read by index.
  def.Add(StrRef("fl"))->type = SDT_LLIST;
  StrBufDict posted;
  if (!request.ProcessForm(def, &posted)) {
    zqwView::RenderError(zqwRunView::kInvalid);
    return;
  }
  auto V = [&](const char *n) {
    StrBuf out;
    if (StrPtr *v = posted.GetVar(n)) out.Set(*v);
    return out;
  };
  // Values that would act as options, and flags the form does not offer.
  bool bad = false;
  // Rev1 and Rev2 are not in this list because they are only ever appended to a non-empty source
  // path and so cannot begin an argument.
  for (const char *f : {"Path1", "Path2", "Branch", "Changelist", "Pattern"})
    bad = bad || StartsWithDash(posted.GetVar(f));
  // One unknown flag refuses the whole form. This pass finishes before anything is queued, so a
  // refused form leaves no arguments behind.
  for (int i = 0; StrPtr *f = posted.GetVar("fl", i); i++) {
    bool known = false;
    for (const char *k : kIntegFlags) known = known || *f == k;
    bad = bad || !known;
  }
  if (bad) {
    zqwView::RenderError(zqwRunView::kInvalid);
    return;
  }
  if (preview) Arg(StrRef("-n"));
  for (int i = 0; StrPtr *f = posted.GetVar("fl", i); i++) Arg(*f);
  StrBuf change = V("Changelist");
  // The default changelist needs no option; only a different one is passed with "-c".
  if (change.Length() && change != "default") {
    Arg(StrRef("-c"));
    Arg(change);
  }
  StrBuf use = V("Use"), path1 = V("Path1"), path2 = V("Path2"), branch = V("Branch");
  StrBuf pattern = V("Pattern");
  bool workspace = request.GetDepotMode() == 2;
  StrBuf S, T;
  // Three shapes of command follow: two paths, a whole branch view, or one path seen through a
  // branch view. Combinations that fit neither of these two tests fall to the last shape, which
  // requires both a path and a branch.
  bool twoPaths = use == "p" && (integType == 0 || integType == 1);
  bool wholeBranch = use == "b" && (integType == 2 || (integType == 1 && V("In") == "all"));
  if (twoPaths) {
    if (!path1.Length() || !path2.Length()) {
      zqwView::RenderError(integType == 1 ? "Error: Required path argument is missing."
                                          : "Error: Required file argument is missing.");
      return;
    }
    S.Set(path1);
    T.Set(path2);
    // Path1 is the source unless the direction is "to". With Path1 "//a" and Path2 "//b", "to"
    // makes "//b" the source and "//a" the target.
    if (V("DestDir") == "to") {
      S.Set(path2);
      T.Set(path1);
    }
    // Type 0 names single files, so only the path form gets a separator and a pattern.
    if (integType == 1) {
      AsDirectory(S, pattern, workspace);
      AsDirectory(T, pattern, workspace);
    }
  } else if (wholeBranch) {
    if (!branch.Length()) {
      zqwView::RenderError("Error: Required branch argument is missing.");
      return;
    }
    if (V("Dir") == "reverse") Arg(StrRef("-r"));
    Arg(StrRef("-b"));
    Arg(branch);
    if (pattern.Length() && pattern != "...") {
      S.Set("//");
      S.Append(&pattern);
    }
  } else {
    if (!path1.Length() || !branch.Length()) {
      zqwView::RenderError(integType == 0 ? "Error: Required file or branch argument is missing."
                                          : "Error: Required path or branch argument is missing.");
      return;
    }
    Arg(StrRef("-b"));
    Arg(branch);
    StrBuf p(path1);
    if (integType != 0) AsDirectory(p, pattern, workspace);
    // The branch view supplies the other side of the mapping, so that side is left wide open as
    // "//..." and the given path alone limits the files.
    if (V("DestDir") == "to") {
      S.Set("//...");
      T.Set(p);
    } else {
      S.Set(p);
      T.Set("//...");
    }
    // Must remain the last argument queued before the source, since the source is its value. The
    // resulting order is -b, branch, -s, source, target.
    Arg(StrRef("-s"));
  }
  StrBuf rev1 = V("Rev1"), rev2 = V("Rev2");
  if (S.Length()) {
    // Revisions go on the source only. Rev1 "12" with Rev2 "20" appends "@12,20", while Rev1 "#3"
    // keeps its own mark and appends "#3". Only the first revision is given a missing "@".
    if (rev1.Length()) {
      if (rev1.Text()[0] != '@' && rev1.Text()[0] != '#') S.Append("@");
      S.Append(&rev1);
      if (rev2.Length()) {
        S.Append(",");
        S.Append(&rev2);
      }
    } else if (rev2.Length()) {
      if (rev2.Text()[0] != '@' && rev2.Text()[0] != '#') S.Append("@");
      S.Append(&rev2);
    }
  }
  if (S.Length()) Arg(S);
  if (T.Length()) Arg(T);
  zqwCmdPane pane(*this, request, title.Text());
  // The count is 0 because the arguments were already queued through Arg. The wait must come
  // before the return, as the pane receiving the output is a local.
  request.zq("integrate", 0, nullptr, &pane);
  request.zqWait();
}

// Resolve

void zqwResolveHelper::HandleError(Error *err) {
  StrBuf text;
  err->Fmt(&text);
  // Tells the outcome by the message's wording, so a change to that text breaks the probe. Other
  // messages set the flag back to true, and with no message it keeps its initial true: in doubt, a
  // resolve is launched.
  resolveNeeded = !strstr(text.Text(), "no file(s) to resolve");
}

bool zqwResolveProcessorView::ModeAllowed(const StrPtr &mode) {
  for (const char *m : kModes)
    if (mode == m) return true;
  return false;
}

void zqwResolveProcessorView::RenderTitle(bool) {
  if (fromForm) {
    int noBody;
    StrBufDict posted;
    StrBuf action = PressedAction(request, {"preview", "resolve"}, &noBody, &posted);
    if (noBody) {
      request << "Error "_html;
      return;
    }
    // Sets preview for RenderContent, which reads it to choose between showing a command's result
    // and launching the client.
    if (action == "preview") {
      preview = true;
      request << "Resolve Preview Result "_html;
    } else if (action == "resolve") {
      preview = false;
      request << "Resolve Result "_html;
    }
    return;
  }
  StrPtr *fl = request.GetDynArg("fl");
  // On a link the flag itself, not a button, makes the page a preview.
  if (fl && *fl == "-n") {
    preview = true;
    request << "Resolve Preview Result "_html;
  } else {
    request << "Resolve Result "_html;
  }
}

void zqwResolveProcessorView::LaunchInteractiveResolve(StrArray &flags, zqwRequest &r,
                                                       StrArray &files) {
  StrArray argv;
  auto Add = [&](const char *option, StrPtr *value) {
    // An option without its value would take the next word as one: "-c" followed directly by "-p"
    // would name a client "-p".
    if (!value || !value->Length()) return;
    argv.Put()->Set(option);
    argv.Put()->Set(*value);
  };
  Add("-c", r.GetClient());
  Add("-p", r.GetPort());
  Add("-u", r.GetUser());
  // Words before this one are options of the client program, those after it are options and files
  // of the command, so the order of these steps matters.
  argv.Put()->Set("resolve");
  for (int i = 0; i < flags.Count(); i++) argv.Put()->Set(*flags.Get(i));
  for (int i = 0; i < files.Count(); i++) argv.Put()->Set(*files.Get(i));
  std::vector<const char *> v;
  // The vector only borrows pointers into argv. Add nothing to argv after this, and keep it alive
  // until the process has been started.
  for (int i = 0; i < argv.Count(); i++) v.push_back(argv.Get(i)->Text());
  ZQProcessMaker maker("zq");
  Enviro enviro;
  maker.SetTerminal(enviro.Get("ZQTERMINAL"));
  StrPtr *pw = r.GetPassword();
  if (pw && pw->Length()) maker.SetEnv("ZQPASSWD", pw->Text());
  Error e;
  ZQBasicProcess *p = maker.RunInNewConsole((unsigned)v.size(), v.data(), &e);
  delete p;
}

void zqwResolveProcessorView::RenderContent() {
  if (fromForm && !ProcessForm()) {
    RenderError(kInvalid);
    return;
  }
  bool force = false, mark = false, interactive = false, selected = false;
  StrBuf mode;
  if (fromForm) {
    force = Posted("OptionFrc");
    mark = Posted("OptionMark");
    interactive = Value("Option") == "interactive";
    // For an interactive resolve the mode stays empty, even if the form also posted an automatic
    // choice.
    if (!interactive && Posted("OptionRes")) mode = Value("OptionRes");
    selected = Value("Files") == "selected";
  } else {
    // A link carries at most one choice here: no flag means interactive, "-f" and "-v" set their
    // switches, "-n" was handled by RenderTitle, and the rest is taken as a mode and checked
    // below.
    StrPtr *fl = request.GetDynArg("fl");
    if (!fl)
      interactive = true;
    else if (*fl == "-f")
      force = true;
    else if (*fl == "-v")
      mark = true;
    else if (*fl != "-n")
      mode.Set(*fl);
  }
  // Only the five automatic choices travel as the mode.
  if (mode.Length() && !ModeAllowed(mode)) {
    RenderError(kInvalid);
    return;
  }
  // A link names no file but the page's own; it never acts as an option.
  StrBuf fileText;
  if (!fromForm) {
    fileText.Set(request.GetPath());
    if (fileText.Length() && fileText.Text()[0] == '-') {
      RenderError(kInvalid);
      return;
    }
  }
  // Whether anything needs resolving.
  {
    // With "-n" the probe changes nothing, whatever the other options are.
    request.zqArg("-n");
    if (force) request.zqArg("-f");
    if (mark) request.zqArg("-v");
    if (!interactive && mode.Length()) request.zqArg(mode);
    if (fromForm) {
      // AddFileArgs also serves the titled command further down, so the title is put back after
      // this use of it.
      zqwStrBuf keep(title);
      if (!AddFileArgs()) return;
      title = keep;
      fileText = GetFileArg();
    } else {
      request.zqArg(StrRef(fileText.Text(), fileText.Length()));
    }
  }
  // Only the interactive path at the end reads the probe's answer.
  zqwResolveHelper probe;
  request.zq("resolve", 0, nullptr, &probe);
  request.zqWait();

  // A resolve that is neither interactive nor a preview needs a choice, or
  // the server would ask this host's console to merge: a link that forces
  // or marks without one accepts the safe changes only.
  if (!interactive && !preview && !mode.Length()) mode.Set("-as");
  // An interactive request that is only a preview is answered here too, without a mode, since
  // nothing has to be asked of the user.
  if (!interactive || preview) {
    // Title and arguments are built afresh for the real command; the ones queued above belonged to
    // the probe.
    title.Clear();
    title << "Resolve "_html;
    if (preview) ArgAndTitle("-n");
    if (force) ArgAndTitle("-f");
    if (mark) ArgAndTitle("-v");
    if (!interactive && mode.Length()) ArgAndTitle(mode);
    if (fromForm) {
      if (!AddFileArgs()) return;
    } else {
      ArgAndTitle(fileText);
    }
    zqwCmdPane pane(*this, request, title);
    request.zq("resolve", 0, nullptr, &pane);
    request.zqWait();
    return;
  }
  StrArray flags, files;
  if (force) flags.Put()->Set("-f");
  if (mark) flags.Put()->Set("-v");
  if (fromForm && selected) {
    // Each selected file becomes an argument of its own, so a name with spaces stays whole.
    // Otherwise the single file argument found during the probe is used.
    for (int i = 0; StrPtr *f = values.GetVar("File", i); i++) files.Put()->Set(*f);
  } else if (fileText.Length()) {
    files.Put()->Set(fileText);
  }
  // The client's argument vector takes files only, never options.
  for (int i = 0; i < files.Count(); i++)
    if (files.Get(i)->Text()[0] == '-') {
      RenderError(kInvalid);
      return;
    }
  // Without this test a terminal window would open with nothing to do in it.
  if (probe.resolveNeeded) {
    LaunchInteractiveResolve(flags, request, files);
    request << "<P>Interactive resolve was launched for "_html;
  } else {
    request << "<P>No resolve needed for "_html;
  }
  request << "\n"_html
          << "<B>"_html << fileText << "</B></P>\n"_html;
}

void zqwIntegPage(zqwRequest &r, AllCommands, const char *) {
  zqwIntegProcessorView v(r);
  v.Render();
}

void zqwResolvePage(zqwRequest &r, AllCommands code, const char *) {
  // Code 89 is the posted form; other codes are treated as a link, whose choices come from the URL
  // instead of a body.
  zqwResolveProcessorView v(r, (int)code == 89);
  v.Render();
}
