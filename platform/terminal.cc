#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace platform
