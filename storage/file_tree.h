#pragma once

// Folder tree walks on unit paths. A link is never followed: it is neither
// counted, copied nor descended into. Paths have no length limit here: a
// folder deeper than the unit's 255 characters is walked like any other.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/file_system.h"

namespace storage {

// Adds the plain files under `folder` (all levels) to `*count` and, when
// `bytes` is given, their sizes to `*bytes`.
// A folder that cannot be listed adds nothing.
void CountFiles(platform::FileSystem& files, std::u16string_view folder, uint32_t* count,
                uint64_t* bytes);

// Deletes the tree's files, except those named exactly as one of `spared`,
// and the sub-folders that this empties; `own_files_only` keeps to the
// folder's own files and leaves its sub-folders alone. The folder itself
// stays. `on_deleted` is called after each file deleted; a file that cannot
// be deleted is passed over.
void DeleteTree(platform::FileSystem& files, std::u16string_view folder, bool own_files_only,
                std::span<const std::u16string_view> spared,
                const std::function<void()>& on_deleted);

// Copies the tree at `from` into `to` (made when missing), replacing files
// of the same name in any case under their own name. `on_copied` is called
// after each file copied. False at the first file that cannot be copied, or
// folder of the tree (`from` itself included) that cannot be opened or
// listed, which ends the copy. Without a folder at `from` (missing, or a
// file or a link there) nothing is copied, and that is no failure.
bool CopyTree(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
              const std::function<void()>& on_copied);

}  // namespace storage
