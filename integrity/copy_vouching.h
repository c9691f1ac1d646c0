#pragma once

// What vouches for each application as the install copies it: the copy is
// judged under its temporary name, before it takes its own (see
// storage::CopyTree), so that no installed name ever holds bytes that
// nothing vouched for. The read-back after the copy stays as the check of
// the medium.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/installed_check.h"
#include "integrity/signed_listing.h"
#include "platform/file_system.h"

namespace integrity {

class CopyVouching {
 public:
  // Nothing vouches for any file in particular: every copy passes.
  CopyVouching() = default;

  // Every file must be listed as `listed_folder` ("App") + "/" + its path,
  // with the SHA-256 of its copy; an unlisted file is refused. `listing`
  // must outlive this.
  static CopyVouching Signed(const SignedListing& listing, std::string listed_folder);

  // Each file that a line of an application manifest lists (`lines`, as
  // ParseAppManifest gives them for `layout`) must have a listed CRC-32;
  // every other file passes, to be held against the package's copy by the
  // read-back.
  static CopyVouching ByManifest(const InstallLayout& layout, const std::vector<ListedFile>& lines);

  // Whether the copy, read from its start to its end, may take the name of
  // the file at `relative` (below the copied folder, names joined by "\").
  // A copy that cannot be read to its end is refused.
  bool Vouches(std::u16string_view relative, platform::File& copy);

 private:
  enum class Kind { kNothing, kSigned, kManifest };
  Kind kind_ = Kind::kNothing;
  const SignedListing* listing_ = nullptr;
  std::string listed_folder_;
  // By manifest: the lines' checksums by listed path, and the prefixes that
  // make a file's listed path.
  std::multimap<std::string, uint32_t> lines_;
  std::string apps_prefix_;
  std::string kivelstone_prefix_;
  std::string kivelstone_name_;  // folded, as found below the apps folder
  std::vector<char> buffer_;     // one for every file
};

}  // namespace integrity
