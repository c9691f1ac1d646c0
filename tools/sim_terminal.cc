/*
 * Sets up the signals and the terminal that a simulator serves. CatchStopSignals prepares the mask
 * under which ppoll lets a stop signal through to set g_stop. OpenLinkedTerminal opens a
 * pseudo-terminal pair, passes the slave through MakeRaw and only then publishes its name as a
 * link; RemoveLink takes back the link but closes no descriptor.
 */
#include "tools/sim_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

volatile sig_atomic_t g_stop = 0;

namespace {

void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

void CatchStopSignals(sigset_t* waiting) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, waiting);
  // The old mask may already block the two signals, if inherited so; ppoll must let them in
  // regardless.
  sigdelset(waiting, SIGTERM);
  sigdelset(waiting, SIGINT);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a closed pipe then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

bool MakeRaw(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CREAD | CLOCAL;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool OpenLinkedTerminal(const std::string& link, LinkedTerminal* end, std::string* why) {
  end->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128];
  if (end->master < 0 || grantpt(end->master) != 0 || unlockpt(end->master) != 0 ||
      ptsname_r(end->master, name, sizeof name) != 0) {
    *why = std::string("no pseudo-terminal: ") + strerror(errno);
    return false;
  }
  end->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (end->slave < 0 || !MakeRaw(end->slave)) {
    *why = std::string("cannot set up ") + name + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // lstat does not follow links, so a link to a folder is replaced, not refused.
  if (lstat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *why = link + " is a folder";
    return false;
  }
  unlink(link.c_str());
  if (symlink(name, link.c_str()) != 0) {
    *why = "cannot link " + link + ": " + strerror(errno);
    return false;
  }
  // Set last: after an earlier failure it is still empty, and RemoveLink leaves the path alone.
  end->link = link;
  return true;
}

void RemoveLink(const LinkedTerminal& end) {
  if (!end.link.empty()) unlink(end.link.c_str());
}

}  // namespace sim
