// Messages shared by the data manager's form operations.
#pragma once

#include "error.h"

struct ErrDmForm {
  static const ErrorId BadSpec;  // "Error in %1 specification."
};
