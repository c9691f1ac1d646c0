#include "tests/support/dialog_rig.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/messages.h"
#include "app/paths.h"
#include "ui/box_script.h"

namespace testing_support {
namespace {

// Called from the constructor's initializer list, so the throw leaves no rig behind.
std::vector<ui::ScriptLine> ParseScript(const std::string& script) {
  std::vector<ui::ScriptLine> lines;
  std::string error;
  if (!ui::ParseBoxScript(script, messages::kBoxNames, &lines, &error)) {
    throw std::invalid_argument("box script: " + error);
  }
  return lines;
}

}  // namespace

// Members are built in the order the header declares them: `unit_` takes the addresses of `root_`,
// `log_` and `windows_` and the raw pointer of `player_`, so it must stay declared after them.
DialogRig::DialogRig(const std::string& root, std::optional<std::string> script,
                     platform::Clock* own_clock, platform::FileSystem* own_files)
    : root_(root),
      log_(own_clock != nullptr ? *own_clock : clock),
      player_(script
                  ? std::make_unique<ui::ScriptPlayer>(
                        windows_, own_clock != nullptr ? *own_clock : clock, ParseScript(*script))
                  : nullptr),
      unit_({.root = &root_,
             .files = own_files,
             .launcher = &launcher,
             .clock = own_clock != nullptr ? own_clock : &clock,
             .app_windows = &app_windows,
             .log = &log_,
             .windows = &windows_,
             .box_input = player_.get()},
            board_device) {
  log_.AddSink([this](const std::string& text) {
    std::string why;
    auto line = JsonLine::Parse(text, &why);
    // ASSERT_TRUE returns from this lambda only: a bad line is neither stored nor passed to
    // `on_event`, and the run goes on.
    ASSERT_TRUE(line) << why << ": " << text;
    events.push_back(*line);
    // `dialog_` is null until Open, and stays so when the test makes its own dialog.
    if (line->Event() == "end" && dialog_ != nullptr) dialog_->RequestStop();
    if (on_event) on_event(*line);
  });
}

void DialogRig::KeepHistory() {
  history_ = std::make_unique<RunHistory>(services().files, paths::kRunHistory, paths::kCardRuns);
  log_.KeepHistory(*history_);
  log_.Start(root_.dir());
}

std::vector<JsonLine> DialogRig::Named(const std::string& event) const {
  std::vector<JsonLine> out;
  for (const JsonLine& e : events) {
    if (e.Event() == event) out.push_back(e);
  }
  return out;
}

std::vector<std::string> DialogRig::MessageTexts() const {
  std::vector<std::string> texts;
  for (const JsonLine& e : Named("message")) texts.push_back(e.Str("text"));
  return texts;
}

std::vector<std::string> DialogRig::StatusLines() const {
  std::vector<std::string> lines;
  for (const JsonLine& e : Named("status")) {
    // Code 3 with 2 done of 8 gives "3 2/8".
    lines.push_back(std::to_string(e.Int("code")) + " " + std::to_string(e.Int("done")) + "/" +
                    std::to_string(e.Int("total")));
  }
  return lines;
}

std::string DialogRig::Ending() const {
  for (const JsonLine& e : events) {
    // The first "end" decides, even when the launcher was started too.
    if (e.Event() == "end") return e.Str("how");
  }
  return launcher.started.empty() ? "none" : "launcher";
}

std::string AskedEnding(const RunEnd& end) {
  switch (end.how) {
    case RunEnd::kGoOn:
      break;
    case RunEnd::kCancel:
      return "launcher";
    case RunEnd::kReboot:
      return "reboot";
    case RunEnd::kStop:
      return "stop";
  }
  return "none";
}

}  // namespace testing_support
