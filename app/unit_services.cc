/*
 * Completes the caller's set of services with the addresses of objects owned here, then constructs
 * those objects from the completed set. The set is therefore initialized first, and the TRIP
 * reader uses whichever file system it ended up with.
 */
#include "app/unit_services.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

UnitServices::UnitServices(const Services& brought, platform::BoardDevice& board_device)
    : services_(Completed(brought)),
      unit_files_(*services_.root,
                  [&log = *services_.log](std::string_view folder, std::string_view name) {
                    // Bound to the log object itself, so replacing log in services() later does
                    // not redirect these entries.
                    log.NameLeftOut(folder, name);
                  }),
      board_(board_device, *services_.log),
      trip_port_(*services_.root, *services_.clock),
      trip_sender_(&trip_port_),
      trip_reader_(*services_.files) {}

// Runs before the members it points at are made: it takes their addresses
// only.
Services UnitServices::Completed(Services brought) {
  const struct {
    const char* name;
    bool present;
  } required[] = {
      {"root", brought.root.present()},   {"launcher", brought.launcher.present()},
      {"clock", brought.clock.present()}, {"app_windows", brought.app_windows.present()},
      {"log", brought.log.present()},     {"windows", brought.windows.present()},
  };
  // Checked before the constructors dereference root, clock and log; the first one absent ends the
  // program.
  for (const auto& service : required) {
    if (!service.present) {
      fprintf(stderr, "refirm: the services of the run have no %s\n", service.name);
      abort();
    }
  }
  if (!brought.files.present()) brought.files = &unit_files_;
  brought.board = &board_;
  brought.trip_port = &trip_port_;
  brought.trip_sender = &trip_sender_;
  brought.trip_reader = &trip_reader_;
  brought.loader = &loader_;
  return brought;
}
