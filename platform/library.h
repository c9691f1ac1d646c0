#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unit_root.h"

namespace platform {

// A shared object loaded into the process at run time: the unit's flashing
// libraries.
class Library {
 public:
  // Unloads the library, as Unload does.
  virtual ~Library() = default;
  // The address of the exported symbol `name`, or null when the library has
  // none or has been unloaded.
  virtual void* Symbol(const char* name) = 0;
  // Releases the library. Nothing found through Symbol may be used after it.
  virtual void Unload() = 0;
};

// Loads shared objects by host path.
class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // kNotFound when the path names nothing; kInvalid when it names something
  // that cannot be loaded as a library.
  virtual Error Load(const std::string& host_path, std::unique_ptr<Library>* library) = 0;
};

// dlopen, dlsym and dlclose; every symbol is resolved at load time.
class PosixLibraryLoader : public LibraryLoader {
 public:
  Error Load(const std::string& host_path, std::unique_ptr<Library>* library) override;
};

// Where a library of the unit lies on the host: "NorUp.dll" is the shared
// object DIR/Windows/NorUp.so of the unit root.
std::string UnitLibraryPath(const UnitRoot& root, std::u16string_view name);

}  // namespace platform
