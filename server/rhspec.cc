#include "rhspec.h"

#include "dbfmt.h"
#include "dmchangeform.h"
#include "dmclient.h"
#include "dmclientform.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmrevspec.h"
#include "rhframe.h"

enum FormMode { FM_INPUT, FM_OUTPUT, FM_DELETE, FM_EDIT };

static FormMode ModeOf(RhFrame &f) {
  if (f.Opt('i')) return FM_INPUT;
  if (f.Opt('o')) return FM_OUTPUT;
  if (f.Opt('d')) return FM_DELETE;
  return FM_EDIT;
}

// The second option pass, once the mode is known.
static void ParseMode(RhFrame &f, int rule, const char *usage, Error *e) {
  Options again;
  // A made-up absent argument is none.
  StrPtr *argv = f.Argc() ? f.Argv(0) : nullptr;
  int argc = argv ? f.Argc() : 0;
  again.Parse(argc, argv, "", rule, usage, e);
}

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
  if (mode == FM_INPUT) {
    rh->SetVar("noretry", "");
    rh->SetVar(ZQTag::v_confirm, confirm);
    rh->Invoke(ZQTag::c_InputData);
    return;
  }
  rh->SetVar(ZQTag::v_data, *text);
  if (mode == FM_OUTPUT) {
    rh->Invoke(rh->IsTagged() ? ZQTag::c_FstatInfo : ZQTag::c_OutputData);
    rh->EndCommand();
    return;
  }
  if (readOnly) {
    rh->Invoke(ZQTag::c_EditData);
    rh->EndCommand();
    return;
  }
  rh->SetVar(ZQTag::v_confirm, confirm);
  rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
  rh->Invoke(ZQTag::c_EditData);
}

// A rejected form goes back to the client for correction, when it can
// correct it.
static int OfferAgain(Rh *rh, Error *e, const StrPtr &text, StrPtr *specdef, const StrPtr &func,
                      int noretry, int fixStatus) {
  if (!e->Test() || e->IsFatal() || !rh->GetClientLevel() || noretry) return 0;
  StrBuf def;
  if (specdef) def.Set(*specdef);
  StrBuf name(func);
  StrBuf body(text);
  rh->ErrorPause(e);
  rh->CopyClientVars();
  rh->SetVar(ZQTag::v_compare, "");
  rh->SetVar(ZQTag::v_data, body);
  if (specdef) rh->SetVar("specdef", def);
  rh->SetVar(ZQTag::v_confirm, name);
  rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
  if (fixStatus) rh->SetVar("fixStatus", "");
  rh->Invoke(ZQTag::c_EditData);
  return 1;
}

// Client

static const RhCommandDef kClientDef = {
    "dfiot:", OPT_OPT, "client [ -d -f -i -o -t template ] [ clientname ]", 0, RT_LIST};

void rhUserClient(Rh *rh, Error *e) {
  RhFrame f(rh, kClientDef);
  f.Parse(e);
  if (e->Test()) return;
  FormMode mode = ModeOf(f);
  switch (mode) {
    case FM_INPUT:
      ParseMode(f, OPT_NONE, "client -i [ -f ]", e);
      break;
    case FM_DELETE:
      ParseMode(f, OPT_ONE, "client -d [ -f ] clientname", e);
      break;
    default:
      ParseMode(f, OPT_NONE | OPT_ONE, "client -o [ -t template ] clientname", e);
      break;
  }
  if (e->Test()) return;
  int force = f.Opt('f') != nullptr;
  f.Begin(e, 1, force ? RT_SUPER : RT_LIST);
  if (e->Test()) return;
  DmClient *client = rh->GetClient();
  DmClientForm form(rh->GetHandle(), rh->GetDepotMap(), client->UserName());
  SetSpecDef(rh, StrRef(DmClientForm::kDefinition), DmClientForm::kOldSpecDef);
  const char *confirm = force ? "dm-UpdateClientSpecF" : "dm-UpdateClientSpec";
  const StrPtr &name = f.Argc() ? *f.Argv(0) : client->ClientName();
  if (mode == FM_DELETE) {
    StrBuf msg;
    form.Delete(name, force, &msg, e);
    if (e->Test()) return;
    rh->OutputInfo(msg);
    rh->EndCommand();
    return;
  }
  StrBuf *text = nullptr;
  if (mode != FM_INPUT) {
    text = form.Get(name, rh->GetVar(ZQTag::v_cwd), rh->GetVar(ZQTag::v_host),
                    force || mode == FM_OUTPUT, e);
    if (e->Test()) return;
  }
  SendForm(rh, mode, text, confirm, 0);
  delete text;
}

// A form as the client sent it back.
struct FormReply {
  StrBuf text, fn, def;
  int hasDef = 0;
  int noretry = 0;
};

// Reads the edited form; 0 when the command is over already (an error, or
// the user gave up on correcting it).
static int ReadReply(Rh *rh, FormReply *r, Error *e) {
  StrPtr *data = rh->GetVar(ZQTag::v_data, e);
  StrPtr *func = rh->GetVar(ZQTag::v_func, e);
  if (e->Test()) return 0;
  StrPtr *compare = rh->GetVar(ZQTag::v_compare);
  if (compare && *compare == "same") {
    rh->OutputInfo("Specification not corrected -- giving up.");
    rh->EndCommand();
    return 0;
  }
  r->text.Set(*data);
  r->fn.Set(*func);
  StrPtr *specdef = rh->GetVar("specdef");
  if (specdef) {
    r->def.Set(*specdef);
    r->hasDef = 1;
  }
  r->noretry = rh->GetVar("noretry") != nullptr;
  return 1;
}

static const RhCommandDef kClientCallbackDef = {"", OPT_OPT, "client", 0, RT_LIST};

void rhDmUpdateClientSpec(Rh *rh, Error *e) {
  FormReply r;
  if (!ReadReply(rh, &r, e)) return;
  int force = r.fn == "dm-UpdateClientSpecF";

  RhFrame f(rh, kClientCallbackDef);
  f.Begin(e, 1, force ? RT_SUPER : RT_LIST);
  if (e->Test()) return;
  DmClientForm form(rh->GetHandle(), rh->GetDepotMap(), rh->GetClient()->UserName());
  StrBuf msg;
  form.Update(r.text, force, &msg, e);
  if (OfferAgain(rh, e, r.text, r.hasDef ? &r.def : nullptr, r.fn, r.noretry, 0)) return;
  if (e->Test()) return;
  rh->OutputInfo(msg);
  rh->EndCommand();
}

// Change

static const RhCommandDef kChangeDef = {"diofs", OPT_ANY,
                                        "change [ -d -f -i -o -s ] [ changelist# ]", 1, RT_OPEN};

void rhUserChange(Rh *rh, Error *e) {
  RhFrame f(rh, kChangeDef);
  f.Parse(e);
  if (e->Test()) return;
  FormMode mode = ModeOf(f);
  if (mode == FM_INPUT) ParseMode(f, OPT_NONE, "change -i [ -f -s ]", e);
  if (mode == FM_DELETE) ParseMode(f, OPT_ONE, "change -d [ -f ] changelist#", e);
  if (e->Test()) return;
  int force = f.Opt('f') != nullptr;
  int fixStatus = f.Opt('s') != nullptr;
  f.Begin(e, 1, force ? RT_SUPER : RT_OPEN);
  if (e->Test()) return;
  f.Maps()->SetArgument(nullptr, DRA_NONE, e);
  if (e->Test()) return;
  if (fixStatus) rh->SetVar("fixStatus", "");
  DmChangeForm form(f.Maps(),
                    fixStatus ? DmChangeForm::kDefinitionStatus : DmChangeForm::kDefinition,
                    DmChangeForm::kComment, e);
  if (e->Test()) return;
  SetSpecDef(rh, form.SpecDef(), DmChangeForm::kOldSpecDef);
  const char *confirm = force ? "dm-UpdateChangeSpecF" : "dm-UpdateChangeSpec";
  StrPtr *number = f.Argc() ? f.Argv(0) : nullptr;
  if (mode == FM_DELETE) {
    StrBuf msg;
    int change;
    form.Delete(*number, force, &msg, &change, e);
    if (e->Test()) return;
    rh->OutputInfo(msg);
    rh->EndCommand();
    return;
  }
  StrBuf *text = nullptr;
  int notMine = 0;
  if (mode != FM_INPUT) {
    text = number ? form.GetExisting(*number, &notMine, e) : form.GetNew(0, e);
    if (e->Test()) return;
  }
  // Another user's change, or a submitted one, is only shown.
  SendForm(rh, mode, text, confirm, notMine && !force);
  delete text;
}

static const RhCommandDef kChangeCallbackDef = {"", OPT_OPT, "change", 1, RT_OPEN};

void rhDmUpdateChangeSpec(Rh *rh, Error *e) {
  FormReply r;
  if (!ReadReply(rh, &r, e)) return;
  int fixStatus = rh->GetVar("fixStatus") != nullptr;
  StrPtr *wingui = rh->GetProtocol(ZQTag::p_wingui);
  int keepOmitted = wingui && wingui->Atoi() < 5;
  int force = r.fn == "dm-UpdateChangeSpecF";

  RhFrame f(rh, kChangeCallbackDef);
  f.Begin(e, 1, force ? RT_SUPER : RT_OPEN);
  if (e->Test()) return;
  f.Maps()->SetArgument(nullptr, DRA_NONE, e);
  DmChangeForm form(f.Maps(),
                    fixStatus ? DmChangeForm::kDefinitionStatus : DmChangeForm::kDefinition,
                    DmChangeForm::kComment, e);
  StrBuf msg;
  form.Update(r.text, force, keepOmitted, &msg, e);
  if (OfferAgain(rh, e, r.text, r.hasDef ? &r.def : nullptr, r.fn, r.noretry, fixStatus)) return;
  if (e->Test()) return;
  rh->OutputInfo(msg);
  rh->EndCommand();
}
