// The site-wide forms edited by administrators: the depot form (a db.depot
// row and its db.domain row of type 'd'), the triggers form (the db.trigger
// rows) and the type map form (the db.view rows of the domain "typemap").
// Each has its form data (DepotSpecData, TriggerSpecData,
// TypeMapSpecData) and the form object its command calls.
#pragma once

#include "dbrecordarray.h"
#include "dbrows.h"
#include "error.h"
#include "spec.h"
#include "strbuf.h"

class DmHandle;

struct ErrDmSite {
  static const ErrorId DepotMissing;  // "Depot %1 missing from depot table!"
  static const ErrorId NotEmpty;  // "Depot %1 isn't empty; clear it with 'zq obliterate' first."
  static const ErrorId Invalid;   // "Invalid %1 '%2'."
};

class DepotSpecData : public SpecData {
 public:
  DepotSpecData() {}
  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

  DmrDepot depot;
  DmrDomain domain;
};

class DmDepotForm {
 public:
  static const char *const kDefinition;
  static const char *const kComment;

  // spec: built by the handler from kDefinition and kComment; not owned.
  DmDepotForm(DmHandle *h, Spec *spec) : handle(h), spec(spec) {}

  // The form text (the caller deletes it), or null on error. A depot not
  // yet stored gets the defaults of a local depot under the server root.
  StrBuf *Get(const StrPtr &name, const StrPtr &user, int output, Error *e);
  // "Depot NAME saved." or "Depot NAME not changed.". A local depot's Map
  // is a relative path without empty, "." or ".." components, ending in
  // "/...": archive files never leave the depot's directory.
  void Update(const StrPtr &text, StrBuf *msg, Error *e);
  // "Depot NAME deleted."; NotEmpty while revisions or locks are under it.
  void Delete(const StrPtr &name, StrBuf *msg, Error *e);

  // The checks of a depot row's name and map, as an update makes them.
  static void CheckDepot(const DmrDepot &d, Error *e);

 private:
  DmHandle *handle;
  Spec *spec;
};

class TriggerSpecData : public SpecData {
 public:
  // rows: a db.trigger array, not owned.
  explicit TriggerSpecData(DbRecordArray *rows) : rows(rows) {}
  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

 private:
  DbRecordArray *rows;
  StrBuf work;
};

class DmTriggerForm {
 public:
  static const char *const kDefinition;
  static const char *const kComment;

  DmTriggerForm(DmHandle *h, Spec *spec) : handle(h), spec(spec) {}

  // The form text, or null when no trigger is stored (or on error).
  StrBuf *Get(Error *e);
  // The empty triggers form.
  StrBuf *GetDefault(const StrPtr &user, Error *e);
  // "Triggers saved." or "Triggers not changed.".
  void Update(const StrPtr &text, StrBuf *msg, Error *e);

 private:
  DmHandle *handle;
  Spec *spec;
};

class TypeMapSpecData : public SpecData {
 public:
  // rows: a db.view array, not owned.
  explicit TypeMapSpecData(DbRecordArray *rows) : rows(rows) {}
  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

 private:
  DbRecordArray *rows;
  StrBuf work;
};

class DmTypeMapForm {
 public:
  static const char *const kDefinition;
  static const char *const kComment;

  DmTypeMapForm(DmHandle *h, Spec *spec) : handle(h), spec(spec) {}

  // The form text (no lines when there is no type map).
  StrBuf *Get(Error *e);
  // "Typemap saved." or "Typemap not changed.".
  void Update(const StrPtr &text, StrBuf *msg, Error *e);

 private:
  DmHandle *handle;
  Spec *spec;
};
