/*
 * Turns the events of a run into JSON objects, one per line, for a file and for registered sinks.
 * Event methods other than Status build a Line, whose destructor hands the finished text to Emit,
 * which writes and flushes it under mutex_. Status is called too often for that, so it thins its
 * updates by percent, keeps at most one back in held_, and leaves lines in pending_ for a
 * background thread to flush. Methods ending in Locked expect the caller to hold mutex_. Start
 * moves the zero from which later times count.
 */
#include "platform/run_log.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {

namespace {

// The length of the well-formed UTF-8 sequence at `text[at]`, or 0 when the
// byte there begins none: a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate or a value past U+10FFFF.
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  // Reading past the end yields 0, which lies below every allowed range, so a sequence cut short
  // fails the ordinary range checks without a length test of its own.
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const unsigned char lead = byte(at);
  size_t length = 0;
  // Only the second byte's range depends on the lead. For example, E0 80 80 is refused because
  // 0x80 is below the 0xA0 that E0 demands.
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    // ASCII bytes land here too; AppendJsonString asks only about bytes from 0x80 up.
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// Appends `text` to `out` as a quoted JSON string. Well-formed UTF-8 passes through unchanged, so
// the output is valid UTF-8 whatever bytes come in.
void AppendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceAt(text, at);
      if (length > 0) {
        out.append(text, at, length);
        at += length;
      } else {
        out += "\\\\x";  // the text \xhh: the line stays UTF-8, the byte is told
        // The byte 0xFF becomes two backslashes and xff, which a JSON reader decodes to the four
        // characters \xff. Only this byte is consumed, so decoding resumes at the very next one.
        out += kHex[c >> 4];
        out += kHex[c & 15];
        ++at;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++at;
  }
  out += '"';
}

// One event line under construction. The text is built without the lock and reaches the log only
// when the object dies: at the semicolon for a temporary, at the closing brace for a named Line.
class RunLog::Line {
 public:
  // The time is taken here, when the event is reported, not when the line is written.
  Line(RunLog& log, std::string_view event) : log_(log) {
    text_ = "{\"t\":" + std::to_string(log.Elapsed()) + ",\"event\":";
    AppendJsonString(text_, event);
  }
  ~Line() {
    text_ += '}';
    log_.Emit(text_);
  }
  Line& Field(std::string_view name, std::string_view utf8) {
    Name(name);
    AppendJsonString(text_, utf8);
    return *this;
  }
  Line& Field(std::string_view name, long long value) {
    Name(name);
    text_ += std::to_string(value);
    return *this;
  }
  // Has a name of its own because a bool given to Field would convert to a number and be written
  // as 1 or 0.
  Line& Flag(std::string_view name, bool value) {
    Name(name);
    text_ += value ? "true" : "false";
    return *this;
  }

 private:
  // The comma can be unconditional, since the constructor has already written two members.
  void Name(std::string_view name) {
    text_ += ',';
    AppendJsonString(text_, name);
    text_ += ':';
  }
  RunLog& log_;
  std::string text_;
};

RunLog::RunLog(Clock& clock) : clock_(clock), start_(clock.NowMs()) {}

// The flusher needs mutex_ to notice stopping_ and leave, so the lock is released before the join.
// Only then are a held status and the remaining text written and the file closed.
RunLog::~RunLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  std::lock_guard lock(mutex_);
  WriteHeldLocked();
  FlushLocked();
  if (file_ != nullptr) fclose(file_);
}

// Truncates an existing file. When the open fails, the previous file and its pending text stay as
// they were.
bool RunLog::OpenFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "we");
  if (file == nullptr) return false;
  std::lock_guard lock(mutex_);
  // Pending lines belong to the old file, so they go out before the handle is replaced.
  FlushLocked();
  if (file_ != nullptr) fclose(file_);
  file_ = file;
  active_ = true;
  return true;
}

void RunLog::AddSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
  active_ = true;
}

long long RunLog::Elapsed() const {
  return static_cast<long long>(clock_.NowMs() - start_);
}

// Body of the flusher thread. It flushes once more after stopping_ is set, then ends.
void RunLog::FlushEvery100Ms() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    WaitUntil(clock_, wake_, lock, clock_.NowMs() + 100, [this] { return stopping_; });
    FlushLocked();
  }
}

void RunLog::Emit(const std::string& line) {
  std::lock_guard lock(mutex_);
  // A held status happened before this event, so it is written first to keep the lines in order.
  WriteHeldLocked();
  WriteLocked(line);
  FlushLocked();
}

// Text gathers for the file only if one is open, while sinks receive the line at once and without
// the newline. They run with mutex_ held, so a slow sink delays other writers.
void RunLog::WriteLocked(const std::string& line) {
  if (file_ != nullptr) {
    pending_ += line;
    pending_ += '\n';
  }
  for (auto& sink : sinks_) sink(line);
}

void RunLog::FlushLocked() {
  if (file_ == nullptr || pending_.empty()) return;
  fwrite(pending_.data(), 1, pending_.size(), file_);
  fflush(file_);
  pending_.clear();
}

// Resets held_ after writing, so that a held update is written once.
void RunLog::WriteHeldLocked() {
  if (!held_) return;
  WriteLocked(StatusLine(*held_));
  held_.reset();
}

// Put together by hand because the values are all numbers and need no escaping. It uses the
// update's own time, so a held line shows when the progress happened, not when it was written.
std::string RunLog::StatusLine(const StatusUpdate& update) {
  std::string line = "{\"t\":" + std::to_string(update.t) +
                     ",\"event\":\"status\",\"code\":" + std::to_string(update.code) +
                     ",\"done\":" + std::to_string(update.done) +
                     ",\"total\":" + std::to_string(update.total) + "}";
  return line;
}

void RunLog::Start(std::string_view root) {
  // The run's times count from here, however long opening the file took.
  start_ = clock_.NowMs();
  // Built after start_ has moved, so this line's own time already counts from the new zero.
  Line(*this, "start").Field("schema", kSchema).Field("root", root);
}

void RunLog::Board(int code, int arg, bool sent) {
  Line(*this, "board").Field("code", code).Field("arg", arg).Flag("sent", sent);
}

void RunLog::Status(int code, uint32_t done, uint32_t total) {
  if (!active()) return;  // the progress screen redraws often: skip the rest
  const StatusUpdate update{Elapsed(), code, done, total};
  // The product is taken in 64 bits because done * 100 overflows 32 bits once done passes
  // 42,949,672. A total of 0 counts as 0 percent, and done beyond total is capped at 100.
  const int percent =
      total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, uint64_t{done} * 100 / total));
  std::lock_guard lock(mutex_);
  // With total 200, done 0 is written as a new phase, done 1 is still 0 percent and is held, and
  // done 2 makes 1 percent, so the held update is dropped and this one written. Had the code or
  // total changed instead, done 1 would have been written first.
  const bool new_phase = !shown_ || code != shown_->code || total != shown_->total;
  if (new_phase) {
    WriteHeldLocked();  // the last update of the phase before
  } else if (percent != shown_percent_) {
    held_.reset();  // not the last of its phase, and its screen was logged
  } else {
    // The same screen: written only if it ends the phase, and only if it
    // says more than the line logged for that screen.
    held_.reset();
    if (done != shown_->done) held_ = update;
    return;
  }
  shown_ = update;
  shown_percent_ = percent;
  WriteLocked(StatusLine(update));
  // A new phase is a step of the run worth having on the medium at once,
  // should the run be cut: a handful of writes a run.
  if (new_phase) {
    FlushLocked();
    return;
  }
  // Statuses wait in memory for the next event; the flusher sees that they
  // reach the file soon all the same, even if the tool then waits.
  if (file_ != nullptr && !flusher_.joinable()) {
    flusher_ = std::thread([this] { FlushEvery100Ms(); });
  }
}

void RunLog::Closing(int code) {
  Line(*this, "closing").Field("code", code);
}

void RunLog::MessageOpen(std::u16string_view text, int kind, int timeout) {
  Line(*this, "message-open")
      .Field("text", ToUtf8(text))
      .Field("kind", kind)
      .Field("timeout", timeout);
}

void RunLog::Message(std::u16string_view text, int kind, int timeout, int result, int script_line) {
  // A named Line, because the last field is conditional; it is emitted when the function returns.
  Line line(*this, "message");
  line.Field("text", ToUtf8(text))
      .Field("kind", kind)
      .Field("timeout", timeout)
      .Field("result", result);
  // Left out when there is no positive line number.
  if (script_line > 0) line.Field("line", script_line);
}

void RunLog::Unanswered(int box, int kind, std::u16string_view text) {
  Line(*this, "unanswered").Field("box", box).Field("kind", kind).Field("text", ToUtf8(text));
}

void RunLog::ScriptUnused(int first, int count) {
  Line(*this, "script-unused").Field("first", first).Field("count", count);
}

void RunLog::Launcher(bool ok) {
  Line(*this, "launcher").Flag("ok", ok);
}

void RunLog::Verify(std::string_view result, std::u16string_view manifest, uint32_t verified,
                    uint32_t total, std::string_view file, std::string_view reason) {
  Line line(*this, "verify");
  line.Field("result", result).Field("manifest", ToUtf8(manifest));
  line.Field("verified", verified).Field("total", total);
  // Empty values are omitted rather than written as empty strings, so a reader must treat these
  // two members as optional.
  if (!file.empty()) line.Field("file", file);
  if (!reason.empty()) line.Field("reason", reason);
}

void RunLog::NameLeftOut(std::string_view folder, std::string_view name) {
  Line(*this, "name-left-out").Field("folder", folder).Field("name", name);
}

void RunLog::Signature(std::string_view result, std::string_view key, std::string_view reason,
                       std::string_view file) {
  Line line(*this, "signature");
  line.Field("result", result);
  if (!key.empty()) line.Field("key", key);
  if (!reason.empty()) line.Field("reason", reason);
  if (!file.empty()) line.Field("file", file);
}

void RunLog::CrcDifference(std::string_view part, std::string_view manifest, std::string_view kind,
                           std::string_view file, std::string_view package_crc,
                           std::string_view unit_crc) {
  // Part, manifest and kind are written even when empty; the file and either checksum appear only
  // when given.
  Line line(*this, "crc-difference");
  line.Field("part", part).Field("manifest", manifest).Field("kind", kind);
  if (!file.empty()) line.Field("file", file);
  if (!package_crc.empty()) line.Field("package_crc", package_crc);
  if (!unit_crc.empty()) line.Field("unit_crc", unit_crc);
}

void RunLog::SyncFailed(std::u16string_view path, std::string_view error) {
  Line(*this, "sync-failed").Field("path", ToUtf8(path)).Field("error", error);
}

void RunLog::Version(std::string_view package, std::string_view installed,
                     std::string_view decision, bool forced, std::string_view action) {
  Line(*this, "version")
      .Field("package", package)
      .Field("installed", installed)
      .Field("decision", decision)
      .Flag("forced", forced)
      .Field("action", action);
}

void RunLog::Gate(std::string_view result, std::string_view part, std::string_view verdict,
                  std::string_view file, std::string_view detail) {
  Line line(*this, "gate");
  line.Field("result", result);
  if (!part.empty()) line.Field("part", part);
  if (!verdict.empty()) line.Field("verdict", verdict);
  if (!file.empty()) line.Field("file", file);
  if (!detail.empty()) line.Field("detail", detail);
}

void RunLog::Flash(std::string_view step, std::string_view result, int percent,
                   std::u16string_view message) {
  Line line(*this, "flash");
  // The percent is written for every step, the message only when there is one.
  line.Field("step", step).Field("result", result).Field("percent", percent);
  if (!message.empty()) line.Field("message", ToUtf8(message));
}

void RunLog::MarkerIgnored(std::string_view name) {
  Line(*this, "marker").Field("name", name).Field("result", "ignored").Field("reason", "unsigned");
}

void RunLog::TripProbe(std::string_view result) {
  Line(*this, "trip-probe").Field("result", result);
}

void RunLog::TripTransfer(std::string_view result, int attempts, int error) {
  Line line(*this, "trip-transfer");
  line.Field("result", result).Field("attempts", attempts);
  // An error of 0 means there is none to report, and the member is left out.
  if (error != 0) line.Field("error", error);
}

void RunLog::Install(std::string_view result, uint32_t copied, uint32_t total, uint32_t verified) {
  Line(*this, "install")
      .Field("result", result)
      .Field("copied", copied)
      .Field("total", total)
      .Field("verified", verified);
}

void RunLog::End(std::string_view how, std::string_view outcome, std::string_view reason,
                 std::string_view skipped) {
  Line line(*this, "end");
  line.Field("how", how).Field("outcome", outcome);
  if (!reason.empty()) line.Field("reason", reason);
  // Unlike the reason, this member is written even when empty.
  line.Field("skipped", skipped);
}

void RunLog::WindowClose(std::u16string_view title, bool found) {
  Line(*this, "window-close").Field("title", ToUtf8(title)).Flag("found", found);
}

void RunLog::Broadcast(uint32_t message, int windows) {
  Line(*this, "broadcast").Field("message", message).Field("windows", windows);
}

}  // namespace platform
