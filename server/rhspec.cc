// The form commands (user-client, user-label, ...) with their update callbacks, and the job
// commands around them.

#include "rhspec.h"

#include <cstring>
#include <memory>

#include "dbfmt.h"
#include "dmchangeform.h"
#include "dmclient.h"
#include "dmclientform.h"
#include "dmdepotmap.h"
#include "dmforms.h"
#include "dmgroup.h"
#include "dmhandle.h"
#include "dmjobtemplate.h"
#include "dmpathmaps.h"
#include "dmprotect.h"
#include "dmrevspec.h"
#include "dmsiteforms.h"
#include "dmuser.h"
#include "rhframe.h"
#include "rhmsg.h"

// Runs form commands as a two-step conversation: the command sends a form text to the client, and
// an update callback later takes the edited text back and stores it. RunFormCommand and
// RunFormCallback hold that conversation for all the forms; a FormDesc table gives options,
// argument rules, rights and callback names, and a FormKind object does the work on the form
// itself. No object outlives its step, so whatever the callback needs travels through the client
// as variables, such as specdef, noretry and fixStatus. Prepare must come before the kind's Get,
// Delete or Update, because it builds the form object they use.
enum FormMode { FM_INPUT, FM_OUTPUT, FM_DELETE, FM_EDIT };

// The order of the tests settles mixed options: -i wins over -o, and -o over -d, so "-d -o" shows
// the form and deletes nothing. With none of the three the command is an edit.
static FormMode ModeOf(RhFrame &f) {
  if (f.Opt('i')) return FM_INPUT;
  if (f.Opt('o')) return FM_OUTPUT;
  if (f.Opt('d')) return FM_DELETE;
  return FM_EDIT;
}

// The second option pass, once the mode is known.
static void ParseMode(RhFrame &f, int rule, const char *usage, Error *e) {
  // This parse takes no option letters and its result is thrown away. It is run for its error
  // alone: whether the arguments left by the first pass fit the mode's rule. The options read in
  // the first pass stay in the frame.
  Options again;
  // A made-up absent argument is none.
  StrPtr *argv = f.Argc() ? f.Argv(0) : nullptr;
  int argc = argv ? f.Argc() : 0;
  again.Parse(argc, argv, "", rule, usage, e);
}

// Picks the definition by what the client announced. A client with specstring gets the current
// one, even if it has sendspec too; one with just sendspec gets the old one, if the form has any;
// other clients get no specdef.
static void SetSpecDef(Rh *rh, const StrPtr &def, const char *old) {
  if (rh->GetProtocol("specstring"))
    rh->SetVar("specdef", def);
  else if (rh->GetProtocol("sendspec") && old)
    rh->SetVar("specdef", old);
}

// Sends the form text by mode; the command stays open for input and edit.
static void SendForm(Rh *rh, FormMode mode, const StrPtr *text, const char *confirm, int readOnly) {
  // The callback runs the prologue again with these.
  if (mode == FM_INPUT || (mode == FM_EDIT && !readOnly)) rh->CopyClientVars();
  // Input has no text to send, and text is null here, so this branch must return before the
  // dereference below. The empty noretry is a mark whose presence counts: ReadReply looks for it
  // in the callback, and OfferAgain then refuses to send a rejected form back.
  if (mode == FM_INPUT) {
    rh->SetVar("noretry", "");
    rh->SetVar(ZQTag::v_confirm, confirm);
    rh->Invoke(ZQTag::c_InputData);
    return;
  }
  // From here on text must not be null; the modes that get this far have been through the kind's
  // Get.
  rh->SetVar(ZQTag::v_data, *text);
  if (mode == FM_OUTPUT) {
    rh->Invoke(rh->IsTagged() ? ZQTag::c_FstatInfo : ZQTag::c_OutputData);
    rh->EndCommand();
    return;
  }
  // A form that may only be looked at carries no confirm name, so no update is asked for and the
  // command can end at once.
  if (readOnly) {
    rh->Invoke(ZQTag::c_EditData);
    rh->EndCommand();
    return;
  }
  // The client is told two functions: the update callback for an edited form and the abort for a
  // declined one. EndCommand is left out on purpose, as one of them has still to finish the
  // command.
  rh->SetVar(ZQTag::v_confirm, confirm);
  rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
  rh->Invoke(ZQTag::c_EditData);
}

// A rejected form goes back to the client for correction, when it can
// correct it.
static int OfferAgain(Rh *rh, Error *e, const StrPtr &text, StrPtr *specdef, const StrPtr &func,
                      int noretry, int fixStatus) {
  // Returns 0 when there is nothing to correct or no way to do it: no error, a fatal error, a
  // client of level 0, or a form that came by -i. After a 1 the conversation goes on, and the
  // caller must return without ending the command.
  if (!e->Test() || e->IsFatal() || !rh->GetClientLevel() || noretry) return 0;
  StrBuf def;
  if (specdef) def.Set(*specdef);
  StrBuf name(func);
  StrBuf body(text);
  rh->ErrorPause(e);
  rh->CopyClientVars();
  // SendForm does not set this variable; it belongs to the correction round. ReadReply reads it
  // back, and the value "same" there means that the user left the rejected form as it was.
  rh->SetVar(ZQTag::v_compare, "");
  rh->SetVar(ZQTag::v_data, body);
  // The form goes out with the definition it came with, since FormSpecDef sets none during a
  // callback.
  if (specdef) rh->SetVar("specdef", def);
  // The confirm name is that of the running callback, so a corrected form takes the same path
  // again, and can be rejected again, until it is accepted or given up.
  rh->SetVar(ZQTag::v_confirm, name);
  rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
  // ChangeKind::Prepare looks for this mark in the next callback to choose the definition with a
  // status on the job lines.
  if (fixStatus) rh->SetVar("fixStatus", "");
  rh->Invoke(ZQTag::c_EditData);
  return 1;
}

// A form as the client sent it back.
struct FormReply {
  StrBuf text, def;
  // Tells a definition that was absent from one that was sent empty; OfferAgain gets a null
  // pointer in the first case.
  int hasDef = 0;
  int noretry = 0;
};

// Reads the edited form; 0 when the command is over already (an error, or
// the user gave up on correcting it).
static int ReadReply(Rh *rh, FormReply *r, Error *e) {
  // The data variable is required, so its absence is reported through e. The variables read below
  // without e are optional and come back null.
  StrPtr *data = rh->GetVar(ZQTag::v_data, e);
  if (e->Test()) return 0;
  StrPtr *compare = rh->GetVar(ZQTag::v_compare);
  // An unchanged form would fail in the same way again, so the round stops here. This path ends
  // the command itself and leaves e clear, while the path above leaves the error to the caller;
  // both return 0.
  if (compare && *compare == "same") {
    rh->OutputInfo("Specification not corrected -- giving up.");
    rh->EndCommand();
    return 0;
  }
  r->text.Set(*data);
  StrPtr *specdef = rh->GetVar("specdef");
  if (specdef) {
    r->def.Set(*specdef);
    r->hasDef = 1;
  }
  // Presence is what counts, as SendForm sets the variable to an empty text.
  r->noretry = rh->GetVar("noretry") != nullptr;
  return 1;
}

// The generic form command and callback. A form states its options,
// rights and callback names (FormDesc) and what it asks of its form object
// (FormKind); the conversation around it is the same for every form.

// A mode's argument rule and usage (second option pass).
struct FormArgs {
  int rule;
  const char *usage;  // null: the general usage
};

// The tables below fill this struct by position, so a new field has to go at the end or be added
// to each table at the same place.
struct FormDesc {
  const char *flags;
  const char *usage;  // the general usage
  int twoPass;        // a second option pass by mode (else one pass, no delete)
  // Read only when twoPass is set; the one-pass tables leave all four empty. RunFormCommand
  // replaces a null usage just for edit, so a table with two passes must name one for the other
  // three modes.
  FormArgs in, out, del, edit;
  int rightOut;   // without -f
  int rightEdit;  // input, edit and delete without -f; the callback's
  int checkClient;
  const char *confirm;
  // Null also switches -f off: both runners test it before they look at the option or the callback
  // variant, so force stays 0.
  const char *confirmF;  // null: no forced twin
};

// One command or callback's view of its form.
struct FormCtx {
  Rh *rh;
  RhFrame *f;
  // The callback has no mode of its own and sets FM_INPUT.
  FormMode mode;
  int force;
  // Points into the frame's arguments, so the frame must outlive this struct. It is null in the
  // callback, where the form's name has to come from the text.
  const StrPtr *name;  // the first argument, or null
  int callback;        // the update callback, not the command
  const StrPtr &User() const { return rh->GetClient()->UserName(); }
  const StrPtr &ClientName() const { return rh->GetClient()->ClientName(); }
};

// specdef for the command's client; the callback sends back what came.
static void FormSpecDef(FormCtx &c, const StrPtr &def, const char *old) {
  if (!c.callback) SetSpecDef(c.rh, def, old);
}

// One object serves one command or one callback. After Prepare succeeds the runner calls one of
// Get, Delete or Update, or for -i none of them, so an implementation may rely on what Prepare
// built but not on an earlier call.
class FormKind {
 public:
  virtual ~FormKind() {}
  // Builds what the form needs after the prologue; sets specdef.
  virtual void Prepare(FormCtx &c, Error *e) = 0;
  // The form text (the caller deletes it); readOnly: shown only.
  virtual StrBuf *Get(FormCtx &c, int *readOnly, Error *e) = 0;
  // The empty default is for the one-pass forms, whose delete mode is turned into edit before it
  // could get here. A form with twoPass set has to override it.
  virtual void Delete(FormCtx &, StrBuf *, Error *) {}
  virtual void Update(FormCtx &c, const StrPtr &text, StrBuf *msg, Error *e) = 0;
  // The form's name in "Error in %1 specification.".
  virtual const char *SpecName() const = 0;
  // A rejected form goes back with fixStatus.
  virtual int FixStatus() const { return 0; }
};

// Form text is read up to a NUL: a form holding one would be stored cut
// short, so it is refused whole.
static void CheckFormText(const StrPtr &text, const char *specName, Error *e) {
  // The search goes by the stored length, not by the terminator: in a text of length 5 made of
  // "ab", a NUL and "cd", it stops at offset 2.
  if (!memchr(text.Text(), 0, text.Length())) return;
  e->Set(ErrSpec::Syntax) << "\\0";
  e->Set(ErrDmForm::BadSpec) << specName;
}

// Goes through fixed stages: options, mode, argument rule, right, Prepare, then delete or send. An
// error at any stage returns with e set and without EndCommand, leaving the report to the caller.
static void RunFormCommand(Rh *rh, Error *e, const FormDesc &d, FormKind &kind) {
  // The first pass is lenient for two-pass forms, because the number of arguments allowed depends
  // on a mode not yet known. "label" without a name gets through here and is refused by the edit
  // rule OPT_ONE below.
  RhCommandDef def = {d.flags, d.twoPass ? OPT_OPT : OPT_NONE, d.usage, d.checkClient, d.rightEdit};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  FormMode mode = ModeOf(f);
  // One-pass forms have no delete, so such a mode falls back to edit and cannot reach the empty
  // FormKind::Delete.
  if (!d.twoPass && mode == FM_DELETE) mode = FM_EDIT;
  if (d.twoPass) {
    switch (mode) {
      case FM_INPUT:
        ParseMode(f, d.in.rule, d.in.usage, e);
        break;
      case FM_OUTPUT:
        ParseMode(f, d.out.rule, d.out.usage, e);
        break;
      case FM_DELETE:
        ParseMode(f, d.del.rule, d.del.usage, e);
        break;
      default:
        ParseMode(f, d.edit.rule, d.edit.usage ? d.edit.usage : d.usage, e);
        break;
    }
    if (e->Test()) return;
  }
  // For the forms without a forced callback the option is ignored, so force cannot be set without
  // a confirmF to use below.
  int force = d.confirmF && f.Opt('f') != nullptr;
  // Force outranks the mode: "client -o -f" asks for RT_SUPER although "client -o" needs just
  // RT_LIST. Without force, "group -o" asks for RT_LIST and "group -d" for RT_SUPER.
  int right = force ? RT_SUPER : mode == FM_OUTPUT ? d.rightOut : d.rightEdit;
  // The right depends on both mode and force, so this has to wait until the options have been
  // read, and it has to come before Prepare touches any data.
  f.Begin(e, 1, right);
  if (e->Test()) return;
  FormCtx c = {rh, &f, mode, force, f.Argc() ? f.Argv(0) : nullptr, 0};
  kind.Prepare(c, e);
  if (e->Test()) return;
  const char *confirm = force ? d.confirmF : d.confirm;
  // A delete needs no answer from the client, so it reports its message and ends the command here.
  if (mode == FM_DELETE) {
    StrBuf msg;
    kind.Delete(c, &msg, e);
    if (e->Test()) return;
    rh->OutputInfo(msg);
    rh->EndCommand();
    return;
  }
  StrBuf *text = nullptr;
  int readOnly = 0;
  if (mode != FM_INPUT) {
    text = kind.Get(c, &readOnly, e);
    // Get may hand back a text together with an error, so the text is freed on this path too;
    // deleting null does nothing.
    if (e->Test()) {
      delete text;
      return;
    }
  }
  // A read-only mark matters just for an edit. With -o the form is shown and the command ended in
  // any case, so the mark is dropped.
  SendForm(rh, mode, text, confirm, mode == FM_EDIT && readOnly);
  delete text;
}

// The second half of the conversation. It starts with a new frame and a new kind, and checks the
// right again, since nothing is left of what RunFormCommand established but the variables that
// came back.
static void RunFormCallback(Rh *rh, Error *e, const FormDesc &d, FormKind &kind) {
  FormReply r;
  if (!ReadReply(rh, &r, e)) return;
  // The callback sees no -f. The name it was called by tells whether the form was sent under
  // confirmF, and the forced twin needs RT_SUPER just as the command did.
  int force = d.confirmF && rh->CallbackVariant() == RHU_FORCED;
  RhCommandDef def = {"", OPT_OPT, d.usage, d.checkClient, d.rightEdit};
  RhFrame f(rh, def);
  f.Begin(e, 1, force ? RT_SUPER : d.rightEdit);
  if (e->Test()) return;
  // The null name and the final 1 mark this as the callback, which keeps FormSpecDef from setting
  // a fresh specdef over the one that came with the form.
  FormCtx c = {rh, &f, FM_INPUT, force, nullptr, 1};
  kind.Prepare(c, e);
  if (e->Test()) return;
  StrBuf msg;
  CheckFormText(r.text, kind.SpecName(), e);
  kind.Update(c, r.text, &msg, e);
  // The form goes back to the name it came by.
  StrRef fn(force ? d.confirmF : d.confirm);
  // Three ways out: the form is offered again and the command stays open; an error that can't be
  // corrected stays in e for the caller; or the update worked and the command ends with its
  // message. A bad form from "label -i" takes the second way because of noretry.
  if (OfferAgain(rh, e, r.text, r.hasDef ? &r.def : nullptr, fn, r.noretry, kind.FixStatus()))
    return;
  if (e->Test()) return;
  rh->OutputInfo(msg);
  rh->EndCommand();
}

// Client, label and branch

static const FormDesc kClientDesc = {"dfiot:",
                                     "client [ -d -f -i -o -t template ] [ clientname ]",
                                     1,
                                     {OPT_NONE, "client -i [ -f ]"},
                                     {OPT_NONE | OPT_ONE, "client -o [ -t template ] clientname"},
                                     {OPT_ONE, "client -d [ -f ] clientname"},
                                     {OPT_NONE | OPT_ONE, "client -o [ -t template ] clientname"},
                                     RT_LIST,
                                     RT_LIST,
                                     0,
                                     "dm-UpdateClientSpec",
                                     "dm-UpdateClientSpecF"};
// "label -o name" needs RT_LIST, while an edit, -i or -d needs RT_OPEN. The null usage makes a
// wrong edit command show the general usage line.
static const FormDesc kLabelDesc = {"dfiot:",
                                    "label [ -d -f -i -o -t template ] labelname",
                                    1,
                                    {OPT_NONE, "label -i [ -f ]"},
                                    {OPT_ONE, "label -o [ -t template ] labelname"},
                                    {OPT_ONE, "label -d [ -f ] labelname"},
                                    {OPT_ONE, nullptr},
                                    RT_LIST,
                                    RT_OPEN,
                                    0,
                                    "dm-UpdateLabelSpec",
                                    "dm-UpdateLabelSpecF"};
// There is no t among the flags, which is why DomainKind::Get passes a null template for a branch
// instead of asking for the option.
static const FormDesc kBranchDesc = {"diof",
                                     "branch [ -d -f -i -o ] branchname",
                                     1,
                                     {OPT_NONE, "branch -i [ -f ]"},
                                     {OPT_ONE, "branch -o branchname"},
                                     {OPT_ONE, "branch -d [ -f ] branchname"},
                                     {OPT_ONE, nullptr},
                                     RT_LIST,
                                     RT_OPEN,
                                     0,
                                     "dm-UpdateBranchSpec",
                                     "dm-UpdateBranchSpecF"};

// Serves clients, labels and branches; the type given at construction selects the definition, the
// name default and the extra values for Get. The object owns the form, a plain pointer, so Prepare
// is to be called once and the object must not be copied.
class DomainKind : public FormKind {
 public:
  const char *SpecName() const override { return FmtDomainTypeLc(type); }
  explicit DomainKind(int t) : type(t) {}
  ~DomainKind() override { delete form; }
  void Prepare(FormCtx &c, Error *) override {
    form = new DmDomainForm(c.rh->GetHandle(), type, c.rh->GetDepotMap(), c.User());
    FormSpecDef(c, StrRef(DmDomainForm::DefinitionOf(type)), DmDomainForm::OldSpecDefOf(type));
  }
  // Only a client has a default, the name the connection came with. For labels and branches the
  // argument rules demand a name in the modes that call Get or Delete, so the empty text is a
  // fallback.
  const StrPtr &Name(FormCtx &c) {
    return c.name ? *c.name : type == DMD_CLIENT ? c.ClientName() : Empty();
  }
  StrBuf *Get(FormCtx &c, int *, Error *e) override {
    Rh *rh = c.rh;
    int client = type == DMD_CLIENT;
    // The directory and host are passed for a client alone, and either may be null if the client
    // did not send it.
    return form->Get(Name(c), client ? rh->GetVar(ZQTag::v_cwd) : nullptr,
                     client ? rh->GetVar(ZQTag::v_host) : nullptr,
                     type == DMD_BRANCH ? nullptr : c.f->Opt('t'), c.force || c.mode == FM_OUTPUT,
                     e);
  }
  void Delete(FormCtx &c, StrBuf *msg, Error *e) override {
    form->Delete(Name(c), c.force, msg, e);
  }
  void Update(FormCtx &c, const StrPtr &text, StrBuf *msg, Error *e) override {
    form->Update(text, c.force, msg, e);
  }

 private:
  // Name returns a reference, so the empty text has to be static to outlive the call.
  static const StrPtr &Empty() {
    static StrRef none("");
    return none;
  }
  int type;
  // Stays null if the command fails before Prepare, which the destructor's delete allows.
  DmDomainForm *form = nullptr;
};

void rhUserClient(Rh *rh, Error *e) {
  DomainKind k(DMD_CLIENT);
  RunFormCommand(rh, e, kClientDesc, k);
}
void rhDmUpdateClientSpec(Rh *rh, Error *e) {
  DomainKind k(DMD_CLIENT);
  RunFormCallback(rh, e, kClientDesc, k);
}
void rhUserLabel(Rh *rh, Error *e) {
  DomainKind k(DMD_LABEL);
  RunFormCommand(rh, e, kLabelDesc, k);
}
void rhDmUpdateLabelSpec(Rh *rh, Error *e) {
  DomainKind k(DMD_LABEL);
  RunFormCallback(rh, e, kLabelDesc, k);
}
void rhUserBranch(Rh *rh, Error *e) {
  DomainKind k(DMD_BRANCH);
  RunFormCommand(rh, e, kBranchDesc, k);
}
void rhDmUpdateBranchSpec(Rh *rh, Error *e) {
  DomainKind k(DMD_BRANCH);
  RunFormCallback(rh, e, kBranchDesc, k);
}

// User

static const FormDesc kUserDesc = {"diof",
                                   "user [ -f -d -i -o ] [ username ]",
                                   1,
                                   {OPT_NONE, "user -i [ -f ]"},
                                   {OPT_NONE | OPT_ONE, "user -o username"},
                                   {OPT_ONE, "user -d [ -f ] username"},
                                   {OPT_NONE | OPT_ONE, nullptr},
                                   RT_LIST,
                                   RT_LIST,
                                   0,
                                   "dm-UpdateUserSpec",
                                   "dm-UpdateUserSpecF"};

class UserKind : public FormKind {
 public:
  const char *SpecName() const override { return "user"; }
  void Prepare(FormCtx &c, Error *) override {
    form = std::make_unique<DmUserForm>(c.rh->GetHandle(), &spec);
    FormSpecDef(c, StrRef(DmUserForm::kDefinition), kOldUserSpecDef);
  }
  const StrPtr &Name(FormCtx &c) { return c.name ? *c.name : c.User(); }
  StrBuf *Get(FormCtx &c, int *readOnly, Error *e) override {
    const StrPtr &name = Name(c);
    StrBuf *text = form->Get(name, e);
    // The text goes back along with the error; the caller frees it.
    if (e->Test()) return text;
    int mine = name == c.User();
    if (!text) {
      // A null text without an error means that the user does not exist. With -o, for one's own
      // name or with -f, a new form is made up instead; a plain edit of someone else's missing
      // name is an error, so a mistyped name does not open a fresh form.
      if (c.mode != FM_OUTPUT && !mine && !c.force) {
        e->Set(MsgServer::NoSuchUser) << name;
        return nullptr;
      }
      text = form->GetNew(name, c.ClientName(), e);
    }
    *readOnly = !mine && !c.force;
    return text;
  }
  void Delete(FormCtx &c, StrBuf *msg, Error *e) override {
    form->Delete(Name(c), c.User(), c.force, msg, e);
  }
  void Update(FormCtx &c, const StrPtr &text, StrBuf *msg, Error *e) override {
    // The flag turns on above client level 4: level 4 passes 0 and level 5 passes 1.
    form->Update(c.User(), text, c.force, c.rh->GetClientLevel() > 4, msg, e);
  }

 private:
  static constexpr const char *kOldUserSpecDef =
      "7 6 User WORD 1 1 1 32 Email WORD 1 1 0 128 Update WORD 2 0 1 10 Access WORD 2 0 1 10 "
      "FullName LINE 0 1 0 128 JobView WORD 1 0 0 10 Reviews WORDLIST 1 0 0 128";
  // The form is given a pointer to this member. Members are destroyed in reverse order, so it has
  // to stay declared before form to outlive it.
  Spec spec{DmUserForm::kDefinition, DmUserForm::kComment};
  std::unique_ptr<DmUserForm> form;
};

void rhUserUser(Rh *rh, Error *e) {
  UserKind k;
  RunFormCommand(rh, e, kUserDesc, k);
}
void rhDmUpdateUserSpec(Rh *rh, Error *e) {
  UserKind k;
  RunFormCallback(rh, e, kUserDesc, k);
}

// A site form kept whole in one form object: made on the handle with its
// spec, updated from the text alone.
template <class Form>
class SiteFormKind : public FormKind {
 public:
  explicit SiteFormKind(const char *specName) : specName(specName) {}
  const char *SpecName() const override { return specName; }
  void Prepare(FormCtx &c, Error *) override {
    form = std::make_unique<Form>(c.rh->GetHandle(), &spec);
    // These forms have no old definition, so a client that announced sendspec but not specstring
    // gets no specdef.
    FormSpecDef(c, StrRef(Form::kDefinition), nullptr);
  }
  void Update(FormCtx &, const StrPtr &text, StrBuf *msg, Error *e) override {
    form->Update(text, msg, e);
  }

 protected:
  const char *specName;
  // Form has to offer kDefinition and kComment, a constructor from a handle and a Spec pointer,
  // and Update with text, message and error. This member must stay ahead of form, which keeps its
  // address.
  Spec spec{Form::kDefinition, Form::kComment};
  std::unique_ptr<Form> form;
};

// One form for the whole server; before the first update, a default.
template <class Form>
class SingleFormKind : public SiteFormKind<Form> {
 public:
  using SiteFormKind<Form>::SiteFormKind;
  StrBuf *Get(FormCtx &c, int *, Error *e) override {
    // The base class depends on the template parameter, so its member is found only through
    // this->.
    StrBuf *text = this->form->Get(e);
    // The error is tested as well, so that a failed read is not covered up by a default form.
    if (!text && !e->Test()) text = this->form->GetDefault(c.User(), e);
    return text;
  }
};

// Group

static const FormDesc kGroupDesc = {"dio",
                                    "group [ -d -i -o ] groupname",
                                    1,
                                    {OPT_NONE, "group -i"},
                                    {OPT_ONE, "group -o groupname"},
                                    {OPT_ONE, "group -d groupname"},
                                    {OPT_ONE, nullptr},
                                    RT_LIST,
                                    RT_SUPER,
                                    0,
                                    "dm-UpdateGroupSpec",
                                    nullptr};

class GroupKind : public SiteFormKind<DmGroupForm> {
 public:
  GroupKind() : SiteFormKind("group") {}
  // The name can be dereferenced without a test: -o, -d and edit all have the rule OPT_ONE, and -i
  // does not call Get. Relaxing a rule in the table would need a check here.
  StrBuf *Get(FormCtx &c, int *, Error *e) override { return form->Get(*c.name, e); }
  void Delete(FormCtx &c, StrBuf *msg, Error *e) override { form->Delete(*c.name, msg, e); }
};

void rhUserGroup(Rh *rh, Error *e) {
  GroupKind k;
  RunFormCommand(rh, e, kGroupDesc, k);
}
void rhDmUpdateGroupSpec(Rh *rh, Error *e) {
  GroupKind k;
  RunFormCallback(rh, e, kGroupDesc, k);
}

// Protections

static const FormDesc kProtectDesc = {
    "io", "protect [ -i -o ]",    0,      {}, {}, {}, {}, RT_SUPER, RT_SUPER,
    0,    "dm-UpdateProtectSpec", nullptr};

// Even -o needs RT_SUPER here, unlike most forms, which may be shown with RT_LIST.
void rhUserProtect(Rh *rh, Error *e) {
  SingleFormKind<DmProtectForm> k("protections");
  RunFormCommand(rh, e, kProtectDesc, k);
}
void rhDmUpdateProtectSpec(Rh *rh, Error *e) {
  SingleFormKind<DmProtectForm> k("protections");
  RunFormCallback(rh, e, kProtectDesc, k);
}

// Depot, triggers and type map

static const FormDesc kDepotDesc = {"dio",
                                    "depot [ -d -i -o ] depotname",
                                    1,
                                    {OPT_NONE, "depot -i"},
                                    {OPT_ONE, "depot -o depotname"},
                                    {OPT_ONE, "depot -d depotname"},
                                    {OPT_ONE, nullptr},
                                    RT_LIST,
                                    RT_SUPER,
                                    0,
                                    "dm-UpdateDepotSpec",
                                    nullptr};

class DepotKind : public SiteFormKind<DmDepotForm> {
 public:
  DepotKind() : SiteFormKind("depot") {}
  StrBuf *Get(FormCtx &c, int *, Error *e) override {
    // The flag tells the form whether it is just being shown (-o) or opened for an edit. The name
    // is present because both modes have the rule OPT_ONE.
    return form->Get(*c.name, c.User(), c.mode == FM_OUTPUT, e);
  }
  void Delete(FormCtx &c, StrBuf *msg, Error *e) override { form->Delete(*c.name, msg, e); }
};

void rhUserDepot(Rh *rh, Error *e) {
  DepotKind k;
  RunFormCommand(rh, e, kDepotDesc, k);
}
void rhDmUpdateDepotSpec(Rh *rh, Error *e) {
  DepotKind k;
  RunFormCallback(rh, e, kDepotDesc, k);
}

// With twoPass at 0 the four empty argument entries are not read; the single pass takes no
// arguments.
static const FormDesc kTriggersDesc = {
    "io", "triggers [ -i -o ]",   0,      {}, {}, {}, {}, RT_SUPER, RT_SUPER,
    0,    "dm-UpdateTriggerSpec", nullptr};

void rhUserTriggers(Rh *rh, Error *e) {
  SingleFormKind<DmTriggerForm> k("trigger");
  RunFormCommand(rh, e, kTriggersDesc, k);
}
void rhDmUpdateTriggerSpec(Rh *rh, Error *e) {
  SingleFormKind<DmTriggerForm> k("trigger");
  RunFormCallback(rh, e, kTriggersDesc, k);
}

// Showing the map takes RT_LIST, while editing and storing it take RT_SUPER.
static const FormDesc kTypeMapDesc = {
    "io", "typemap [ -i -o ]",    0,      {}, {}, {}, {}, RT_LIST, RT_SUPER,
    0,    "dm-UpdateTypeMapSpec", nullptr};

// Does not use SingleFormKind: what the form's Get returns is sent as it is, with no step that
// makes a default.
class TypeMapKind : public SiteFormKind<DmTypeMapForm> {
 public:
  TypeMapKind() : SiteFormKind("typemap") {}
  StrBuf *Get(FormCtx &, int *, Error *e) override { return form->Get(e); }
};

void rhUserTypeMap(Rh *rh, Error *e) {
  TypeMapKind k;
  RunFormCommand(rh, e, kTypeMapDesc, k);
}
void rhDmUpdateTypeMapSpec(Rh *rh, Error *e) {
  TypeMapKind k;
  RunFormCallback(rh, e, kTypeMapDesc, k);
}

// Job and job specification

extern const ErrorId kOldJobClient = {ErrorOf(E_FAILED, 0, 37, 7, 0),
                                      "Must upgrade to 98.2 zqwin to access jobs."};

static const FormDesc kJobDesc = {"diof",
                                  "job [ -d -f -i -o ] [ jobName ]",
                                  1,
                                  {OPT_NONE, "job -i [ -f ]"},
                                  {OPT_OPT, "job -o [ jobName ]"},
                                  {OPT_ONE, "job -d jobName"},
                                  {OPT_OPT, nullptr},
                                  RT_LIST,
                                  RT_OPEN,
                                  0,
                                  "dm-UpdateJobSpec",
                                  "dm-UpdateJobSpecF"};

class JobKind : public FormKind {
 public:
  const char *SpecName() const override { return "job"; }
  void Prepare(FormCtx &c, Error *e) override {
    tmpl = std::make_unique<DmJobTemplate>(c.rh->GetHandle(), e);
    if (e->Test()) return;
    // The template can be changed on the server, and a sendspec client is turned away once it is
    // custom. The callback skips the test, as the command has already made it.
    if (!c.callback && c.rh->GetProtocol("sendspec") && tmpl->IsCustom()) {
      e->Set(kOldJobClient);
      return;
    }
    FormSpecDef(c, tmpl->SpecDef(), nullptr);
  }
  StrBuf *Get(FormCtx &c, int *, Error *e) override {
    // The name is handed on as a pointer because it may be null: both -o and edit allow "job"
    // without a name.
    return tmpl->GetJobForm(c.User(), c.name, e);
  }
  // Unlike Get, this may dereference the name, since -d has the rule OPT_ONE.
  void Delete(FormCtx &c, StrBuf *msg, Error *e) override { tmpl->DeleteJob(*c.name, msg, e); }
  void Update(FormCtx &c, const StrPtr &text, StrBuf *msg, Error *e) override {
    tmpl->UpdateJob(c.User(), text, c.force, msg, e);
  }

 private:
  std::unique_ptr<DmJobTemplate> tmpl;
};

void rhUserJob(Rh *rh, Error *e) {
  JobKind k;
  RunFormCommand(rh, e, kJobDesc, k);
}
void rhDmUpdateJobSpec(Rh *rh, Error *e) {
  JobKind k;
  RunFormCallback(rh, e, kJobDesc, k);
}

static const FormDesc kJobSpecDesc = {
    "io", "jobspec [ -i -o ]",    0,      {}, {}, {}, {}, RT_LIST, RT_SUPER,
    0,    "dm-UpdateJobSpecSpec", nullptr};

class JobSpecKind : public FormKind {
 public:
  const char *SpecName() const override { return "job spec"; }
  void Prepare(FormCtx &c, Error *) override {
    form = std::make_unique<DmJobSpecForm>(c.rh->GetHandle());
    FormSpecDef(c, StrRef(DmJobSpecForm::SpecDef()), nullptr);
  }
  StrBuf *Get(FormCtx &c, int *, Error *e) override {
    // Just the presence of the variable counts here; ChangeKind::Update looks at its number.
    return form->Get(c.rh->GetProtocol(ZQTag::p_wingui) != nullptr, e);
  }
  void Update(FormCtx &, const StrPtr &text, StrBuf *msg, Error *e) override {
    form->Update(text, msg, e);
  }

 private:
  std::unique_ptr<DmJobSpecForm> form;
};

void rhUserJobSpec(Rh *rh, Error *e) {
  JobSpecKind k;
  RunFormCommand(rh, e, kJobSpecDesc, k);
}
void rhDmUpdateJobSpecSpec(Rh *rh, Error *e) {
  JobSpecKind k;
  RunFormCallback(rh, e, kJobSpecDesc, k);
}

// Change

static const FormDesc kChangeDesc = {"diofs",
                                     "change [ -d -f -i -o -s ] [ changelist# ]",
                                     1,
                                     {OPT_NONE, "change -i [ -f -s ]"},
                                     {OPT_OPT, "change -o [ -s ] [ changelist# ]"},
                                     {OPT_ONE, "change -d [ -f ] changelist#"},
                                     {OPT_OPT, nullptr},
                                     RT_OPEN,
                                     RT_OPEN,
                                     1,
                                     "dm-UpdateChangeSpec",
                                     "dm-UpdateChangeSpecF"};

class ChangeKind : public FormKind {
 public:
  const char *SpecName() const override { return "change"; }
  // Valid once Prepare has run; the callback runner asks for it after Update, when a rejected form
  // may have to go back.
  int FixStatus() const override { return fixStatus; }
  void Prepare(FormCtx &c, Error *e) override {
    // -s in the command, and fixStatus coming back with the form, ask for
    // a status on each job line.
    fixStatus = c.callback ? c.rh->GetVar("fixStatus") != nullptr : c.f->Opt('s') != nullptr;
    // The maps are set up without a file argument before the form is built, because the form's
    // constructor takes them.
    c.f->Maps()->SetArgument(nullptr, DRA_NONE, e);
    if (e->Test()) return;
    // Sent along with the form so that the callback finds it again and reads the text by the same
    // definition it was written with.
    if (fixStatus && !c.callback) c.rh->SetVar("fixStatus", "");
    form = std::make_unique<DmChangeForm>(
        c.f->Maps(), fixStatus ? DmChangeForm::kDefinitionStatus : DmChangeForm::kDefinition,
        DmChangeForm::kComment, e);
    if (e->Test()) return;
    // Taken from the form object, not from a constant, because the definition depends on
    // fixStatus.
    FormSpecDef(c, form->SpecDef(), DmChangeForm::kOldSpecDef);
  }
  StrBuf *Get(FormCtx &c, int *readOnly, Error *e) override {
    int notMine = 0;
    // Without a number a new change is made up and notMine stays 0, so the form can be edited.
    StrBuf *text = c.name ? form->GetExisting(*c.name, &notMine, e) : form->GetNew(0, e);
    // Another user's change, or a submitted one, is only shown.
    *readOnly = notMine && !c.force;
    return text;
  }
  void Delete(FormCtx &c, StrBuf *msg, Error *e) override {
    // Delete also hands back a change number, which is not needed here because msg carries the
    // report.
    int change;
    form->Delete(*c.name, c.force, msg, &change, e);
  }
  void Update(FormCtx &c, const StrPtr &text, StrBuf *msg, Error *e) override {
    StrPtr *wingui = c.rh->GetProtocol(ZQTag::p_wingui);
    // The flag is 1 for a wingui number below 5: 4 gives 1, 5 gives 0, and a client that did not
    // announce wingui gives 0.
    form->Update(text, c.force, wingui && wingui->Atoi() < 5, msg, e);
  }

 private:
  int fixStatus = 0;
  std::unique_ptr<DmChangeForm> form;
};

// The change form is the one table here with checkClient set, and it needs RT_OPEN even for -o.
// The callback passes the same two values, so both halves ask for the same.
void rhUserChange(Rh *rh, Error *e) {
  ChangeKind k;
  RunFormCommand(rh, e, kChangeDesc, k);
}
void rhDmUpdateChangeSpec(Rh *rh, Error *e) {
  ChangeKind k;
  RunFormCallback(rh, e, kChangeDesc, k);
}
