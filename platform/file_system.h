#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/unit_root.h"

namespace platform {

// File and folder services on unit paths. Symbolic links do not exist on the
// unit: a link is treated as a file of its own, never as what it points to.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when the path names anything: a file, a folder (or a link).
  virtual bool Exists(std::u16string_view path) = 0;
  // Creates one folder; its parent must exist.
  virtual Error CreateDirectory(std::u16string_view path) = 0;
  // Removes an empty folder.
  virtual Error RemoveDirectory(std::u16string_view path) = 0;
  // Deletes a file (or a link itself); never a folder.
  virtual Error DeleteFile(std::u16string_view path) = 0;
};

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(const UnitRoot& root) : root_(root) {}

  bool Exists(std::u16string_view path) override;
  Error CreateDirectory(std::u16string_view path) override;
  Error RemoveDirectory(std::u16string_view path) override;
  Error DeleteFile(std::u16string_view path) override;

 private:
  const UnitRoot& root_;
};

}  // namespace platform
