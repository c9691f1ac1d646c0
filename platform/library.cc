/*
 * Loads shared objects with dlopen and works out where a unit library lies on the host. Load hands
 * out a PosixLibrary that owns the handle; Symbol looks names up in it until Unload or the
 * destructor closes it.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/debug_output.h"

namespace platform {
namespace {

class PosixLibrary : public Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { Unload(); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* Symbol(const char* name) override {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
  }

  void Unload() override {
    if (handle_ == nullptr) return;
    if (dlclose(handle_) != 0) DebugPrint("library: %s\n", dlerror());
    handle_ = nullptr;
  }

 private:
  void* handle_;
};

}  // namespace

Error PosixLibraryLoader::Load(const std::string& host_path, std::unique_ptr<Library>* library) {
  library->reset();
  struct stat st;
  // dlopen reports a failure only as text, so a missing path is told apart here, with its errno.
  if (stat(host_path.c_str(), &st) != 0) return ErrorFromErrno(errno);
  void* handle = dlopen(host_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    DebugPrint("library: %s\n", dlerror());
    return Error::kInvalid;
  }
  *library = std::make_unique<PosixLibrary>(handle);
  return Error::kOk;
}

std::string UnitLibraryPath(const UnitRoot& root, std::u16string_view name) {
  std::u16string stem(name);
  if (stem.size() > 4) {
    std::u16string_view extension(stem);
    extension.remove_prefix(stem.size() - 4);
    bool dll = extension[0] == u'.';
    // Setting bit 0x20 lowers an ASCII letter: 'D' (0x44) becomes 'd' (0x64), so "NorUp.DLL" gives
    // the stem "NorUp" too. A name of four characters or fewer is kept whole.
    for (size_t i = 1; i < 4; ++i) dll = dll && (extension[i] | 0x20) == u"dll"[i - 1];
    if (dll) stem.resize(stem.size() - 4);
  }
  return root.HostPath(u"\\Windows\\" + stem + u".so");
}

}  // namespace platform
