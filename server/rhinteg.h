// Integrate (user-integrate, user-integ) and its confirmation
// dm-IntegFile, which records a target once the client has done its part.
// Resolve (user-resolve, user-reresolve: the row's variant) and its
// answers dm-ResolvedFile and dm-ResolvedFailed.
#pragma once

class Rh;
class Error;

void rhUserIntegrate(Rh *rh, Error *e);
void rhDmIntegFile(Rh *rh, Error *e);

enum RhResolveMode { RHR_RESOLVE, RHR_RERESOLVE };
void rhUserResolve(Rh *rh, Error *e);
void rhDmResolvedFile(Rh *rh, Error *e);
void rhDmResolvedFailed(Rh *rh, Error *e);
