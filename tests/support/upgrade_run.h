#pragma once

// The upgrade from its start to its end, in process, on a unit folder with
// the real host layer and flashing libraries:
//
//   UnitFixture unit;
//   ...  // the unit and its card
//   const Ran run = Upgrade(unit, At("gate", [&] { unit.Remove("SD_CARD/SYSTEM/nk.bin"); }));
//   EXPECT_EQ(run.Outcome(), "upgraded") << run.Describe();
//
// What a caller may rely on:
// - Every question is answered Yes and every other box closed; the clock
//   runs a hundred times as fast as real time; the application volume is
//   1 GiB on the unit's own files. The flashing libraries find the unit
//   through REFIRM_ROOT, which Upgrade sets.
// - `at` sees each event as it is logged, before the run goes on, on the
//   thread that logs it.

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/json_line.h"
#include "tests/support/unit_fixture.h"

namespace testing_support {

// A box script that answers every question Yes and closes every other box.
inline constexpr char kYesToEveryBox[] =
    "key 138; key 139\nkey 138; key 139\nkey 138; key 139\nkey 138; key 139\n"
    "key 138; key 139\nkey 138; key 139\nkey 138; key 139\nkey 138; key 139\n";

struct Ran {
  std::vector<JsonLine> events;
  std::string ending;  // as DialogRig::Ending gives it

  std::vector<JsonLine> Named(const std::string& name) const;
  // The end event's outcome; empty without one.
  std::string Outcome() const;
  // The ending and every event but the status lines, for failure messages.
  std::string Describe() const;
};

// `files`, when given, is the file system every file goes through.
Ran Upgrade(UnitFixture& unit, const std::function<void(const JsonLine&)>& at = {},
            platform::FileSystem* files = nullptr);

// Calls `change` once, at the first event named `event`.
std::function<void(const JsonLine&)> At(const std::string& event, std::function<void()> change);

}  // namespace testing_support
