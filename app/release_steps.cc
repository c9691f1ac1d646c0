// The release counter on a unit that trusts a key: a signed package whose
// counter is below the unit's floor is refused before anything is changed,
// and the floor rises to a package's counter only once that package is
// installed. A unit without keys ignores the counter and keeps no floor.

#include <optional>
#include <string>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/release_counter.h"
#include "integrity/release_floor.h"
#include "platform/text.h"

RunEnd CRefirmDlg::CheckReleaseCounter() {
  releaseCounter = 0;
  if (!keysRequired) return {};
  integrity::ReleaseFloor floor(services().files, paths::kReleaseFloor, paths::kReleaseFloorCopy);
  const integrity::FloorReading reading = floor.Read();
  const std::string described = floor.Describe(reading);
  uint32_t counter = 0;
  const integrity::CounterVerdict verdict =
      integrity::ReadReleaseCounter(services().files, paths::kPackage,
                                    paths::kPackageReleaseCounter, signedListing.get(), &counter);
  const std::optional<uint32_t> known =
      reading.fault ? std::nullopt : std::optional<uint32_t>(reading.floor);
  // The floor first: while it cannot be known, no package is judged by it.
  if (reading.fault) {
    services().log->Release(counter, verdict, known, ReleaseResult::kFloorFault, described);
    return {RunEnd::kCancel,
            Outcome::kRefused,
            Reason::kReleaseFloor,
            described,
            messages::kReleaseFloorFault,
            3000};
  }
  if (verdict != integrity::CounterVerdict::kOk && verdict != integrity::CounterVerdict::kAbsent) {
    services().log->Release(counter, verdict, known, ReleaseResult::kCounterFault, described);
    return {RunEnd::kCancel,
            Outcome::kRefused,
            Reason::kReleaseCounter,
            integrity::ListedPath(paths::kPackage, paths::kPackageReleaseCounter) + ": " +
                integrity::CounterVerdictName(verdict),
            messages::kCrcFailed,
            1500};
  }
  if (counter < reading.floor) {
    services().log->Release(counter, verdict, known, ReleaseResult::kRollback, described);
    return {RunEnd::kCancel,
            Outcome::kRefused,
            Reason::kRollback,
            "release counter " + std::to_string(counter) + " is below the unit's floor " +
                std::to_string(reading.floor),
            messages::kRollback,
            3000};
  }
  services().log->Release(counter, verdict, known, ReleaseResult::kTakes, described);
  releaseCounter = counter;
  return {};
}

bool CRefirmDlg::RaiseReleaseFloor(std::optional<uint32_t> counter) {
  if (!counter) return true;
  integrity::ReleaseFloor floor(services().files, paths::kReleaseFloor, paths::kReleaseFloorCopy);
  platform::Error error = platform::Error::kOk;
  const integrity::FloorRaise raised = floor.Raise(*counter, &error);
  services().log->FloorRaise(*counter, raised,
                             error == platform::Error::kOk ? "" : platform::ErrorName(error));
  return raised == integrity::FloorRaise::kRaised || raised == integrity::FloorRaise::kKept;
}
