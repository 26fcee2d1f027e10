// The data manager's side of the database upgrades: the view maps the upgrade steps ask for, and
// the check and run over a handle.

#include "dmupgrade.h"

#include "maplist.h"

MapApi *DmUpgradeMaps::OneSided(const StrPtr &pattern) {
  MapList *m = new MapList;
  m->Insert(pattern, StrRef());
  return m;
}

int DmCheckUpgradeLevel(DmHandle *h, Error *e) {
  return CheckUpgradeLevel(h->Tables(), e);
}

void DmRunUpgrades(DmHandle *h, int quiet, Error *e) {
  DmUpgradeMaps maps;
  RunUpgrades(h->Tables(), &maps, quiet, e);
}
