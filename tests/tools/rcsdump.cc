// The metadata dump mode over the command-line arguments, standing in for
// "zqd -m name...": records on standard output, failures on the error log.
#include "error.h"
#include "rcsimport.h"

int main(int argc, char **argv) {
  Error e;
  return DumpRcsMetadata(argc - 1, argv + 1, &e);
}
