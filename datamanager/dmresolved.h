// The resolve records of opened files that are no longer pending: resolved
// by a resolve command or settled by integrate.
#pragma once

#include "dmquery.h"
#include "dmrows.h"

class DmResolved : public DmQuery {
 public:
  DmResolved(DmPathMaps *maps, Error *e);
  // "LOCAL - HOW SOURCE#RANGE"; local is the target in local syntax.
  void Format(const void *rec, StrBuf *out) const override;
  void Format(const DmrResolve *r, const StrPtr &local, StrBuf *out) const;
};
