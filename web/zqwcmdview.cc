// zqwCmdView: runs one server command on the current page's object and shows its result.

#include "zqwcmdview.h"

#include <cstring>

#include "spec.h"
#include "zqwmenupane.h"
#include "zqwrunview.h"
#include "zqwtextpanes.h"

namespace {

// The flags each command's links and forms post; every other is refused.
const struct {
  // The command word a row belongs to, compared in full by FlagAllowed.
  const char *command;
  // At most two flags and a null. Slots left out of the initializer are null too, so the scan in
  // FlagAllowed has to test for null.
  const char *flags[3];
} kFlags[] = {
    {"sync", {"-n", "-f", nullptr}},
    {"revert", {"-a", nullptr}},
    {"change", {"-f", nullptr}},
};

// The commands whose forms post their whole text back.
bool TakesForm(const StrPtr &command) {
  // These three commands need a posted body, and the constructor below refuses a posted body for
  // any other command.
  return command == "change" || command == "client" || command == "user";
}

// The length is tested first, so an empty value counts as having no dash and its text is not
// looked at.
bool StartsWithDash(const StrPtr &v) {
  return v.Length() && v.Text()[0] == '-';
}

}  // namespace

// Flags match whole: "sync" with "-n" gives true, "revert" with "-f" gives false. A command
// without a row, such as "edit", gets false for whatever flag is asked.
bool zqwCmdView::FlagAllowed(const char *cmd, const StrPtr &flag) {
  for (auto &row : kFlags) {
    if (strcmp(row.command, cmd)) continue;
    for (const char *f : row.flags)
      if (f && flag == f) return true;
  }
  return false;
}

// All checks on the request happen here. A failed check sets refused, and RenderContent then
// prints an error without running anything, so a new input needs its check in this constructor.
zqwCmdView::zqwCmdView(zqwRequest &r, const char *cmd)
    : zqwView(r), command(cmd), useFormInput(false), takePostedFiles(false), refused(false) {
  if (command == "client" && request.GetDepotMode() == 2) {
    Spec def;
    def.Add(StrRef("Root"));
    StrBufDict posted;
    if (request.ProcessForm(def, &posted)) {
      if (StrPtr *root = posted.GetVar("Root")) {
        // Works on a copy so that a separator can be added at the end: with "/" as separator,
        // "/home/a" becomes "/home/a/", while "/home/a/" stays as it is.
        StrBuf wr(*root);
        char sep[4];
        zqwURL::GetPathSeparator(sep);
        if (!wr.Length() || wr.Text()[wr.Length() - 1] != sep[0]) wr.Append(sep);
        StrPtr *now = request.GetStateArg("wr");
        // Saving the form with an unchanged root leaves both values alone, so cd is not thrown
        // back to the root.
        if (!now || *now != wr) {
          request.ReplaceBase("wr", wr.Text());
          request.ReplaceBase("cd", wr.Text());
        }
      }
    }
  }
  // A form command runs only with its posted form: without one the server
  // would hand the form to an editor on this host.
  if (request.GetPostData()) {
    if (TakesForm(command))
      useFormInput = true;
    else
      refused = true;
  } else if (TakesForm(command)) {
    refused = true;
  }
  // One flag at most comes from the link. An fl that is present but empty is refused as well,
  // because no row lists an empty flag.
  if (StrPtr *fl = request.GetDynArg("fl")) {
    if (FlagAllowed(command.Text(), *fl))
      flags.Put()->Set(*fl);
    else
      refused = true;
  }
  // The argument is stored even when it is refused, since RenderTitle still prints it.
  if (StrPtr *a = request.GetDynArg("arg")) {
    if (StartsWithDash(*a)) refused = true;
    argument.Set(*a);
  }
}

// Turns the pressed button into a command line. When the form cannot be read, command stays empty,
// which RenderContent treats like a refusal.
zqwCmdView::zqwCmdView(zqwRequest &r)
    : zqwView(r), useFormInput(false), takePostedFiles(false), refused(false) {
  Spec def;
  def.Add(StrRef("formActions"))->type = SDT_LLIST;
  def.Add(StrRef("changelistVal"));
  StrBufDict posted;
  if (!request.ProcessForm(def, &posted)) return;
  StrBuf action;
  // formActions lists the button names. The first one that also has a posted value of its own is
  // taken as the pressed button, and the list ends at the first missing index.
  for (int i = 0;; i++) {
    StrPtr *name = posted.GetVar("formActions", i);
    if (!name) break;
    if (posted.GetVar(*name)) {
      action.Set(*name);
      break;
    }
  }
  StrPtr *change = posted.GetVar("Change");
  StrPtr *target = posted.GetVar("changelistVal");
  if (action == "delete") {
    command.Set("change");
    // This flag is set by the code and does not pass through FlagAllowed, so a link asking for
    // "change" with "-d" is still refused.
    flags.Put()->Set("-d");
    if (change) argument.Set(*change);
  } else if (action == "reopen") {
    command.Set("reopen");
    flags.Put()->Set("-c");
    if (target) argument.Set(*target);
    takePostedFiles = true;
  } else if (action == "revert") {
    command.Set("revert");
    StrPtr *opt = posted.GetVar("revertOpt");
    if (opt && *opt == "unchanged") flags.Put()->Set("-a");
    // "-c" goes last because the changelist is added after the flags. With revertOpt "unchanged"
    // and Change "new", the flags and argument read "-a -c default", and the ticked files follow.
    flags.Put()->Set("-c");
    if (change) argument.Set(*change == "new" ? StrRef("default") : StrRef(*change));
    takePostedFiles = true;
  } else if (action == "change" || action == "submit") {
    // The form's own commands, run with the posted form as their input;
    // any other name would run any command there is.
    command.Set(action);
    useFormInput = true;
  } else if (action.Length()) {
    refused = true;
  }
  // Covers the changelist values copied from the form above, which would otherwise reach the
  // command as options.
  if (StartsWithDash(argument)) refused = true;
}

void zqwCmdView::RenderTitle(bool brief) {
  request << command;
  if (!brief) {
    for (int i = 0; i < flags.Count(); i++) request << " "_html << flags.Get(i);
    if (request.GetURL().Length()) request << " "_html << request.GetPath();
    if (argument.Length()) request << " "_html << argument;
  }
  request << " Result"_html;
}

void zqwCmdView::RenderMenu() {
  zqwMenuPane menu(*this, request, MT_MINI, "result");
  menu.Render(nullptr);
}

void zqwCmdView::RenderContent() {
  // The gate for both constructors: nothing goes to the server before this test.
  if (!command.Length() || refused) {
    zqwView::RenderError(zqwRunView::kInvalid);
    return;
  }
  if (useFormInput) request.zqArg("-i");
  // Builds the readable command line for the pane, in step with the arguments handed over: an
  // argument added in one place must be added in the other.
  zqwStrBuf shown;
  shown << command;
  for (int i = 0; i < flags.Count(); i++) {
    request.zqArg(*flags.Get(i));
    shown << " "_html << flags.Get(i);
  }
  if (request.GetURL().Length()) {
    StrBuf p(request.GetPath());
    request.zqArg(StrRef(p.Text(), p.Length()));
    shown << " "_html << p;
  }
  if (argument.Length()) {
    request.zqArg(StrRef(argument.Text(), argument.Length()));
    shown << " "_html << argument;
  }
  // The form is read a second time, now with Files declared as a list so that the names can be
  // fetched by index.
  if (takePostedFiles) {
    Spec def;
    def.Add(StrRef("Files"))->type = SDT_LLIST;
    StrBufDict posted;
    request.ProcessForm(def, &posted);
    for (int i = 0;; i++) {
      StrPtr *f = posted.GetVar("Files", i);
      if (!f) break;
      // A ticked file never becomes an option of the command.
      if (StartsWithDash(*f)) continue;
      request.zqArg(StrRef(f->Text(), f->Length()));
    }
    shown << " <i>selected files</i>"_html;
  }
  zqwCmdPane pane(*this, request, shown);
  // The count is 0 and the array null because the arguments have already been handed over through
  // zqArg.
  request.zq(command.Text(), 0, nullptr, &pane);
  request.zqWait();
}

void zqwCmdPage(zqwRequest &r, AllCommands, const char *command) {
  zqwCmdView v(r, command);
  v.Render();
}

void zqwPendingFormPage(zqwRequest &r, AllCommands, const char *) {
  zqwCmdView v(r);
  v.Render();
}
