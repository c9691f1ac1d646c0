#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

// A log in JSON Lines, one object per line, to a file and to sinks (to
// nowhere with neither). Safe from any thread: each line stays whole, and
// the lines of one thread keep its order.
//
// When a line reaches the file:
// - WriteNow: before the call returns, flushed, after every line written
//   before it.
// - WriteSoon: within 100 ms on the log's clock, with the next WriteNow, or
//   when the log closes, whichever comes first.
// - Hold: the held line (one at most) is written just before the next line
//   that is written, and when the log closes. A later Hold replaces it and
//   DropHeld drops it: a line replaced or dropped is never written.
// Sinks hear each line as it is written (a held line when it is written, not
// when it is held), without the line feed, in the file's order.
class JsonLines {
 public:
  // One line as it is built: {"t":T,"event":EVENT,...} with the fields in
  // the order added, names and strings written by AppendJsonString.
  class Line {
   public:
    Line(long long t, std::string_view event);
    Line& Field(std::string_view name, std::string_view utf8);
    Line& Field(std::string_view name, long long value);
    Line& Flag(std::string_view name, bool value);
    // The whole object, without a line feed; the builder is spent.
    std::string Finish();

   private:
    void Name(std::string_view name);
    std::string text_;
  };

  explicit JsonLines(Clock& clock);
  // Writes the held line and every line that waits, and closes the file.
  ~JsonLines();
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;

  // Writes to `path` (truncated) from now on. False when it cannot be
  // opened; the log then goes on as it was.
  bool OpenFile(const std::string& path);
  // Receives every line as it is written, without the line feed.
  void AddSink(std::function<void(const std::string&)> sink);
  // False while lines go nowhere, so that a caller need not build them.
  bool active() const { return active_; }

  // The "t" of a line made now: milliseconds on the clock since the log was
  // made, or since the last RestartTime.
  long long Elapsed() const;
  void RestartTime();

  void WriteNow(const std::string& line);
  void WriteSoon(const std::string& line);
  void Hold(std::string line);
  void DropHeld();

 private:
  // The *Locked calls run with `mutex_` held.
  void WriteLocked(const std::string& line);
  void WriteHeldLocked();
  void FlushLocked();
  void FlushEvery100Ms();

  Clock& clock_;
  std::atomic<uint64_t> start_;
  std::mutex mutex_;
  FILE* file_ = nullptr;
  std::atomic<bool> active_{false};
  std::vector<std::function<void(const std::string&)>> sinks_;
  std::string pending_;              // lines written but not yet in the file
  std::optional<std::string> held_;  // written before the next line
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread flusher_;  // started by the first WriteSoon with a file open
};

}  // namespace platform
