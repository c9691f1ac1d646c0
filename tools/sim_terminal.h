#pragma once

// What the board and line simulators share: their ends of the line and how
// they are told to stop.

#include <signal.h>

#include <string>

namespace sim {

// Set once SIGTERM or SIGINT has come.
extern volatile sig_atomic_t g_stop;

// Blocks SIGTERM and SIGINT and makes them set g_stop; `*waiting` is the
// mask to hand to ppoll, the only place they are then taken, so that they
// never interrupt anything else. SIGPIPE is ignored.
void CatchStopSignals(sigset_t* waiting);

// Raw 8N1 at 115200 baud with the receiver on and the modem lines ignored:
// the line discipline neither echoes nor rewrites a byte.
bool MakeRaw(int fd);

// A new pseudo-terminal whose slave the symbolic link `link` names (a file
// or link already there is replaced; a folder is refused). The slave is raw,
// and our own descriptor of it stays open, so that the master never reports
// a hangup while the peer has its end closed.
struct LinkedTerminal {
  int master = -1;  // non-blocking
  int slave = -1;
  std::string link;  // set once the link is made
};

// False with `*why` when something could not be done.
bool OpenLinkedTerminal(const std::string& link, LinkedTerminal* end, std::string* why);
// Removes the link, if it was made.
void RemoveLink(const LinkedTerminal& end);

}  // namespace sim
