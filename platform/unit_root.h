#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One host folder is one unit. A unit path "\A\B\C" is the host path
// DIR/A/B/C and a device name "NAME:" is DIR/dev/NAME.
//
// Names compare case-insensitively on the unit (FAT): a component that does
// not exist with its exact name is looked up in its folder ignoring the case
// of ASCII letters (the names the tool looks for are ASCII or Hangul, which
// has no case). Components that exist in neither form are kept as written, so
// the result can be used to create them. "/" separates components as "\"
// does, and "." and ".." components are dropped: a unit path never leads out
// of the unit root.
//
// Nothing on the card is followed: a path below \SD_CARD that reaches
// through a link (any folder between the card's folder and its last
// component) is absent, and its host path is the empty string, on which
// every host call fails with ENOENT. The last component itself is for the
// caller to treat (the file system never follows it, and counts it only as
// a plain file or a folder: see OnCard). The unit's own
// folders, \SD_CARD itself, folders mounted in place, and dev/ may be links
// the unit maker set up: those are followed.
class UnitRoot {
 public:
  // `host_dir` is used as given; callers pass an absolute path.
  explicit UnitRoot(std::string host_dir);

  const std::string& dir() const { return dir_; }

  // Puts the unit folder `unit_folder` (such as u"\\SD_CARD\\SYSTEM") at the
  // host folder `host_dir` instead of under the root, as a mount point would.
  // The longest mounted folder that begins a path wins.
  void Mount(std::u16string_view unit_folder, std::string host_dir);

  std::string HostPath(std::u16string_view unit_path) const;
  // The host path with every component as written, without looking for
  // other cases: the cheap first try for a path that usually exists so.
  std::string ExactHostPath(std::u16string_view unit_path) const;
  std::string DevicePath(std::u16string_view device_name) const;
  // True when the path's last component is an entry the card holds: below
  // \SD_CARD, or below a folder mounted there. Such an entry counts only as
  // a plain file or a folder; the card's folder itself and a mounted folder
  // are the unit maker's and may be links.
  bool OnCard(std::u16string_view unit_path) const;

 private:
  // The host folder a path starts from and the index of its first component
  // below it.
  size_t Base(const std::vector<std::string>& parts, std::string* path) const;
  // `path` (the host form of `parts`, from the folder that Base gave for
  // `first`), or "" when it reaches through a link on the card.
  std::string Confined(const std::vector<std::string>& parts, size_t first, std::string path) const;
  struct MountPoint {
    std::vector<std::string> components;  // UTF-8
    std::string host_dir;
  };
  std::string dir_;
  std::vector<MountPoint> mounts_;
};

// False for a listed name (UTF-8) that no file of the unit can have: one
// holding "\" or "/", which a unit path would take for two names, or a
// control character (U+0000 to U+001F, U+007F).
bool IsUnitName(std::string_view name);
// Compares two UTF-8 names as the unit does: ASCII letters ignore case.
bool SameUnitName(std::string_view a, std::string_view b);
// A name in the form that SameUnitName compares (UTF-8, ASCII letters small).
std::string FoldedUnitName(std::u16string_view name);

}  // namespace platform
