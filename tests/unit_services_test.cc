// The services of a run are made in one place: a set that lacks an object
// every run needs ends the program there, naming the member, rather than
// later at its first use.

#include "app/unit_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/run_log.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "ui/window_system.h"

namespace {

TEST(UnitServices, ASetWithoutAServiceEveryRunNeedsEndsNamingIt) {
  const platform::UnitRoot root("/nonexistent-unit");
  fakes::RecordingClock clock;
  RunLog log(clock);
  fakes::RecordingBoard board_device;
  fakes::RecordingLauncher launcher;
  fakes::RecordingAppWindows app_windows;
  ui::WindowSystem windows;
  const Services whole{.root = &root,
                       .launcher = &launcher,
                       .clock = &clock,
                       .app_windows = &app_windows,
                       .log = &log,
                       .windows = &windows};
  UnitServices made(whole, board_device);
  EXPECT_EQ(&*made.services().clock, &clock);
  EXPECT_TRUE(made.services().files.present());  // the unit's own

  const struct {
    const char* name;
    std::function<void(Services&)> drop;
  } cases[] = {
      {"root", [](Services& s) { s.root = nullptr; }},
      {"launcher", [](Services& s) { s.launcher = nullptr; }},
      {"clock", [](Services& s) { s.clock = nullptr; }},
      {"app_windows", [](Services& s) { s.app_windows = nullptr; }},
      {"log", [](Services& s) { s.log = nullptr; }},
      {"windows", [](Services& s) { s.windows = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Services lacking = whole;
    c.drop(lacking);
    EXPECT_DEATH(UnitServices(lacking, board_device),
                 std::string("the services of the run have no ") + c.name + "\n");
  }
}

}  // namespace
