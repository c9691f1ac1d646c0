#pragma once

namespace platform {

// True when standard output is a terminal, where a progress line may be
// redrawn in place; false for a file or a pipe.
bool StandardOutputIsTerminal();

}  // namespace platform
