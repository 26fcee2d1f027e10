// Database upgrades: layout changes between releases that the per-row
// schema versions cannot absorb. The database's level is the counter
// "upgrade" (absent or negative: 0); this server's level is the number of
// steps.
#pragma once

#include "error.h"
#include "strbuf.h"

class DbTableSet;
class MapApi;

const int kDbUpgradeLevel = 2;

// What an upgrade step needs of the view maps, which live above this
// library: a new one-line table mapping the pattern to an empty right
// side. The caller deletes it.
class DbUpgradeMaps {
 public:
  virtual ~DbUpgradeMaps() {}
  virtual MapApi *OneSided(const StrPtr &pattern) = 0;
};

// 1 when upgrades must run now, 0 otherwise. A level above this server's
// sets fatal "Database is at upgrade level %1 past this server's level
// %2!" and answers 0; a level below it on a database of 1000 changes or
// more sets fatal "Database is at old upgrade level %1.  Use 'zqd -xu' to
// upgrade to level %2." and still answers 1: the caller must then refuse
// to serve.
int CheckUpgradeLevel(DbTableSet *set, Error *e);

// Runs the pending steps in level order under a write lock on
// db.counters, printing each step's text (unless quiet) and recording each
// finished level; "...upgrades done" once the level is reached. A failed
// step leaves the level at the last finished step.
void RunUpgrades(DbTableSet *set, DbUpgradeMaps *maps, int quiet, Error *e);

struct ErrUpgrade {
  static const ErrorId TooNew;  // "Database is at upgrade level %1 past this server's level %2!"
  static const ErrorId TooOld;  // "Database is at old upgrade level %1.  Use 'zqd -xu' ..."
};
