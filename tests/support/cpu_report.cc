// Built into the test program: when ctest runs an entry, the program notes at
// its exit the processor time that it and the programs it waited for used,
// as a line "SECONDS ENTRY" appended to $REFIRM_TEST_CPU_LOG, so that
// scripts/test can name the costliest entries (tests/CMakeLists.txt sets
// both variables for each entry). A run of its own, outside ctest, notes
// nothing.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct CpuReport {
  ~CpuReport() {
    const char* log = getenv("REFIRM_TEST_CPU_LOG");
    const char* entry = getenv("REFIRM_TEST_ENTRY");
    if (log == nullptr || entry == nullptr) return;
    double seconds = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
      rusage usage{};
      if (getrusage(who, &usage) == 0) seconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    }
    char line[512];
    const int size = snprintf(line, sizeof line, "%.2f %s\n", seconds, entry);
    if (size <= 0 || size >= static_cast<int>(sizeof line)) return;
    // One write to a file opened for appending: the lines of entries that
    // end together do not mix.
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!write(fd, line, static_cast<size_t>(size));
    close(fd);
  }
} cpu_report;

}  // namespace
