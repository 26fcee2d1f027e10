// The client and change form commands: user-client and user-change with
// their update callbacks dm-UpdateClientSpec[F] and dm-UpdateChangeSpec[F].
#pragma once

class Rh;
class Error;

void rhUserClient(Rh *rh, Error *e);
void rhDmUpdateClientSpec(Rh *rh, Error *e);
void rhUserChange(Rh *rh, Error *e);
void rhDmUpdateChangeSpec(Rh *rh, Error *e);
