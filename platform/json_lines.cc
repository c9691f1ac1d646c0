/*
 * Builds log lines as JSON text and hands them to a file, by way of a buffer in memory, and
 * directly to the sinks. A write takes mutex_, puts out the held line first, then adds its own
 * line to pending_ and calls the sinks; FlushLocked moves pending_ into the file. WriteNow flushes
 * by itself, while WriteSoon leaves that to a background thread, which the destructor stops before
 * it writes what is left.
 */
#include "platform/json_lines.h"

#include "platform/json_string.h"

namespace platform {

JsonLines::Line::Line(long long t, std::string_view event) {
  text_ = std::string("{\"t\":").append(std::to_string(t)).append(",\"event\":");
  AppendJsonString(text_, event);
}

JsonLines::Line& JsonLines::Line::Field(std::string_view name, std::string_view utf8) {
  Name(name);
  AppendJsonString(text_, utf8);
  return *this;
}

JsonLines::Line& JsonLines::Line::Field(std::string_view name, long long value) {
  Name(name);
  text_ += std::to_string(value);
  return *this;
}

JsonLines::Line& JsonLines::Line::Flag(std::string_view name, bool value) {
  Name(name);
  text_ += value ? "true" : "false";
  return *this;
}

std::string JsonLines::Line::Finish() {
  text_ += '}';
  return std::move(text_);
}

// Each field brings its own leading comma, which is right even for the first one because the
// constructor has already written "t" and "event".
void JsonLines::Line::Name(std::string_view name) {
  text_ += ',';
  AppendJsonString(text_, name);
  text_ += ':';
}

JsonLines::JsonLines(Clock& clock) : clock_(clock), start_(clock.NowMs()) {}

JsonLines::~JsonLines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The flusher needs mutex_ to see stopping_ and leave its loop, so joining with the lock held
  // would hang.
  if (flusher_.joinable()) flusher_.join();
  std::lock_guard lock(mutex_);
  WriteHeldLocked();
  FlushLocked();
  if (file_ != nullptr) fclose(file_);
}

bool JsonLines::OpenFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "we");
  if (file == nullptr) return false;
  std::lock_guard lock(mutex_);
  // Lines still waiting belong to the old file and must go there before file_ changes.
  FlushLocked();
  if (file_ != nullptr) fclose(file_);
  file_ = file;
  active_ = true;
  return true;
}

void JsonLines::AddSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
  active_ = true;
}

long long JsonLines::Elapsed() const {
  return static_cast<long long>(clock_.NowMs() - start_);
}

void JsonLines::RestartTime() {
  start_ = clock_.NowMs();
}

void JsonLines::WriteNow(const std::string& line) {
  std::lock_guard lock(mutex_);
  WriteHeldLocked();
  WriteLocked(line);
  FlushLocked();
}

void JsonLines::WriteSoon(const std::string& line) {
  std::lock_guard lock(mutex_);
  WriteHeldLocked();
  WriteLocked(line);
  // The line waits in memory; the flusher sees that it reaches the file
  // soon all the same, even if nothing is written after it for long.
  if (file_ != nullptr && !flusher_.joinable()) {
    flusher_ = std::thread([this] { FlushEvery100Ms(); });
  }
}

void JsonLines::Hold(std::string line) {
  std::lock_guard lock(mutex_);
  held_ = std::move(line);
}

void JsonLines::DropHeld() {
  std::lock_guard lock(mutex_);
  held_.reset();
}

void JsonLines::FlushEvery100Ms() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    WaitUntil(clock_, wake_, lock, clock_.NowMs() + 100, [this] { return stopping_; });
    FlushLocked();
  }
}

void JsonLines::WriteLocked(const std::string& line) {
  if (file_ != nullptr) {
    pending_ += line;
    pending_ += '\n';
  }
  // Sinks run with mutex_ held, which gives them the file's order; a sink that wrote to this log
  // would lock the mutex twice and hang.
  for (auto& sink : sinks_) sink(line);
}

void JsonLines::WriteHeldLocked() {
  if (!held_) return;
  WriteLocked(*held_);
  held_.reset();
}

void JsonLines::FlushLocked() {
  if (file_ == nullptr || pending_.empty()) return;
  fwrite(pending_.data(), 1, pending_.size(), file_);
  fflush(file_);
  pending_.clear();
}

}  // namespace platform
