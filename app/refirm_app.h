#pragma once

#include "app/services.h"
#include "platform/instance_lock.h"

// The application object: one copy of the tool at a time, the main dialog's
// modal run bracketed by board command 56.
class CRefirmApp {
 public:
  CRefirmApp(Services& services, platform::InstanceLock& instance_lock)
      : services_(services), instanceLock_(instance_lock) {}

  // Runs the whole tool and returns when the dialog has ended, when another
  // copy already runs, or at once when the instance lock cannot be taken
  // for any other reason (said on standard error). Always false, as the
  // application then ends.
  bool InitInstance();

  // The exit status of the run: 1 when the instance lock could not be
  // taken; else 0 without --exit-at-end (the unit's tool ends only through
  // a cancel or a second copy), and the outcome's with it.
  int exit_status() const { return exitStatus_; }

 private:
  Services& services_;
  platform::InstanceLock& instanceLock_;
  int exitStatus_ = 0;
};
