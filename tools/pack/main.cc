// refirm-pack: makes, shows and checks an upgrade package on a PC before the
// card goes into a car.

#include <cstdio>

#include "tools/pack/commands.h"

int main(int argc, char** argv) {
  pack::Request r;
  if (const int status = pack::ReadCommandLine(argc, argv, &r); status != -1) return status;
  return pack::Run(r, stdout, stderr);
}
