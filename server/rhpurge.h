// Commands over stored history rather than a client's opens:
// user-labelsync, user-obliterate and user-verify.
#pragma once

class Rh;
class Error;

void rhUserLabelSync(Rh *rh, Error *e);
void rhUserObliterate(Rh *rh, Error *e);
void rhUserVerify(Rh *rh, Error *e);
