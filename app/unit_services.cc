/*
 * Builds the parts of a run in the order the class declares them, with the bundle of references
 * last, so that each reference in it names an object already constructed; a second bundle can then
 * share all of them but the TRIP link and the loader.
 */
#include "app/unit_services.h"

#include <string_view>

// A file system brought by the caller serves both the firmware reader and the bundle; unit_files_
// is constructed even then, but neither uses it.
UnitServices::UnitServices(const Parts& parts)
    : unit_files_(parts.root,
                  [&log = parts.log](std::string_view folder, std::string_view name) {
                    // Captures the log itself, not `parts`, which may be gone by the time a
                    // listing calls this.
                    log.NameLeftOut(folder, name);
                  }),
      board_(parts.board_device, parts.log),
      trip_port_(parts.root, parts.clock),
      trip_sender_(&trip_port_),
      trip_reader_(parts.files != nullptr ? *parts.files : unit_files_),
      services_{.root = parts.root,
                .files = parts.files != nullptr ? *parts.files : unit_files_,
                .board = board_,
                .launcher = parts.launcher,
                .clock = parts.clock,
                .app_windows = parts.app_windows,
                .log = parts.log,
                .windows = parts.windows,
                .trip_port = trip_port_,
                .trip_sender = trip_sender_,
                .trip_reader = trip_reader_,
                .loader = loader_,
                .box_input = parts.box_input,
                .sound = parts.sound,
                .volume = parts.volume,
                .exit_at_end = parts.exit_at_end} {}

Services UnitServices::With(CCommPort& port, CYmodemSender& sender, CFileSource& reader,
                            platform::LibraryLoader& loader) const {
  const Services& s = services_;
  // Built field by field because the references of a copied Services could not be pointed
  // elsewhere. Pointers and exit_at_end are taken as they stand now, so later changes through
  // services() do not reach this copy.
  return Services{.root = s.root,
                  .files = s.files,
                  .board = s.board,
                  .launcher = s.launcher,
                  .clock = s.clock,
                  .app_windows = s.app_windows,
                  .log = s.log,
                  .windows = s.windows,
                  .trip_port = port,
                  .trip_sender = sender,
                  .trip_reader = reader,
                  .loader = loader,
                  .box_input = s.box_input,
                  .sound = s.sound,
                  .volume = s.volume,
                  .exit_at_end = s.exit_at_end};
}
