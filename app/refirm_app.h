#pragma once

#include "app/services.h"
#include "platform/instance_lock.h"

// The application object: one copy of the tool at a time, the main dialog's
// modal run bracketed by board command 56.
class CRefirmApp {
 public:
  CRefirmApp(Services& services, platform::InstanceLock& instance_lock)
      : services_(services), instanceLock_(instance_lock) {}

  // Runs the whole tool and returns when the dialog has ended or when
  // another copy already runs. Always false, as the application then ends.
  bool InitInstance();

 private:
  Services& services_;
  platform::InstanceLock& instanceLock_;
};
