/*
 * Upgrade builds the clock, file system and dialog rig over the unit's folder, calls the dialog's
 * Update and copies the rig's events and ending into a Ran. The `at` callback is hooked in before
 * the dialog opens, and one made by At can change the unit mid-run. Ran's methods then search the
 * copied events.
 */
#include "tests/support/upgrade_run.h"

#include <stdlib.h>

#include <utility>

#include "app/refirm_dlg.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/disk_volume.h"
#include "tests/support/fakes.h"

namespace testing_support {

std::vector<JsonLine> Ran::Named(const std::string& name) const {
  std::vector<JsonLine> named;
  for (const JsonLine& e : events) {
    if (e.Event() == name) named.push_back(e);
  }
  return named;
}

std::string Ran::Outcome() const {
  const auto end = Named("end");
  // With several end events the last one counts.
  return end.empty() ? "" : end.back().Str("outcome");
}

std::string Ran::Describe() const {
  std::string text = "ending " + ending + "\n";
  for (const JsonLine& e : events) {
    if (e.Event() != "status") text += e.text() + "\n";
  }
  return text;
}

Ran Upgrade(UnitFixture& unit, const std::function<void(const JsonLine&)>& at,
            platform::FileSystem* files) {
  setenv("REFIRM_ROOT", unit.root().c_str(), 1);  // the flashing library finds the unit
  fakes::RecordingClock clock(100);
  platform::UnitRoot root(unit.root());
  platform::PosixFileSystem posix(root);
  // The rig and the volume share this one, so a caller's `files` reaches both.
  platform::FileSystem& used = files != nullptr ? *files : posix;
  DialogRig rig(unit.root(), kYesToEveryBox, &clock, &used);
  DiskVolume volume(used, 1ull << 30);
  rig.services().volume = &volume;
  rig.on_event = at;
  CRefirmDlg& dialog = rig.Open<CRefirmDlg>();
  dialog.Update();
  return Ran{rig.events, rig.Ending()};
}

std::function<void(const JsonLine&)> At(const std::string& event, std::function<void()> change) {
  return [event, change = std::move(change), done = false](const JsonLine& line) mutable {
    if (!done && line.Event() == event) {
      // Set before the call, so an event logged by `change` itself cannot run it again.
      done = true;
      change();
    }
  };
}

}  // namespace testing_support
