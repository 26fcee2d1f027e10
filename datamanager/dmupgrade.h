// The data manager's side of the database upgrades: the view maps the
// upgrade steps ask for, and the check and run over a handle.
#pragma once

#include "dbupgrade.h"
#include "dmhandle.h"

class DmUpgradeMaps : public DbUpgradeMaps {
 public:
  MapApi *OneSided(const StrPtr &pattern) override;
};

// CheckUpgradeLevel and RunUpgrades over the handle's tables (and so its
// journal).
int DmCheckUpgradeLevel(DmHandle *h, Error *e);
void DmRunUpgrades(DmHandle *h, int quiet, Error *e);
