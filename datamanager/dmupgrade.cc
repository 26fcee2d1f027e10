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
