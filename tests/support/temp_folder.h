#pragma once

// A folder of a test's own, under /tmp, removed with everything in it at
// the end:
//
//   TempFolder folder("storage");  // /tmp/refirm-storage-XXXXXX
//   WriteHostFile(folder.Path("SD_CARD/SYSTEM/nk.bin"), "...");

#include <string>
#include <string_view>

namespace testing_support {

class TempFolder {
 public:
  // Makes /tmp/refirm-<area>-XXXXXX, `area` naming the tests that use it.
  // Throws std::runtime_error, saying why, when the folder cannot be made:
  // the test that asked for it fails there.
  explicit TempFolder(std::string_view area);
  // Removes the folder and everything in it, folders a test left without
  // permissions included. Symbolic links are removed, never followed.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder: an absolute path without symbolic links.
  const std::string& path() const { return path_; }
  // A path below it, such as Path("SD_CARD/SYSTEM").
  std::string Path(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace testing_support
