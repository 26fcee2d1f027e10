// The form commands (user-client, user-label, ...) with their update
// callbacks (dm-UpdateClientSpec[F], ...), and the job commands around
// them.
#pragma once

class Rh;
class Error;

// The variant of an update callback's row: the forced twin
// (dm-UpdateClientSpecF, ...) updates with super's right.
enum RhFormUpdate { RHU_UPDATE, RHU_FORCED };

void rhUserClient(Rh *rh, Error *e);
void rhDmUpdateClientSpec(Rh *rh, Error *e);
void rhUserLabel(Rh *rh, Error *e);
void rhDmUpdateLabelSpec(Rh *rh, Error *e);
void rhUserBranch(Rh *rh, Error *e);
void rhDmUpdateBranchSpec(Rh *rh, Error *e);
void rhUserChange(Rh *rh, Error *e);
void rhDmUpdateChangeSpec(Rh *rh, Error *e);
void rhUserUser(Rh *rh, Error *e);
void rhDmUpdateUserSpec(Rh *rh, Error *e);
void rhUserGroup(Rh *rh, Error *e);
void rhDmUpdateGroupSpec(Rh *rh, Error *e);
void rhUserProtect(Rh *rh, Error *e);
void rhDmUpdateProtectSpec(Rh *rh, Error *e);
void rhUserDepot(Rh *rh, Error *e);
void rhDmUpdateDepotSpec(Rh *rh, Error *e);
void rhUserTriggers(Rh *rh, Error *e);
void rhDmUpdateTriggerSpec(Rh *rh, Error *e);
void rhUserTypeMap(Rh *rh, Error *e);
void rhDmUpdateTypeMapSpec(Rh *rh, Error *e);
void rhUserJob(Rh *rh, Error *e);
void rhDmUpdateJobSpec(Rh *rh, Error *e);
void rhUserJobSpec(Rh *rh, Error *e);
void rhDmUpdateJobSpecSpec(Rh *rh, Error *e);
