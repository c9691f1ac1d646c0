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

// Judges the copy of one file before it may take its name. `relative` is the
// file's path below the copied folder, its names as the source lists them
// joined by "\"; `copy` is the new copy, open to read from its start. True
// lets the copy take its name.
using CopyJudge = std::function<bool(std::u16string_view relative, platform::File& copy)>;

enum class CopyEnd {
  kCopied,      // every file of the tree, or no folder at `from`
  kFailed,      // a file could not be copied, or a folder opened or listed
  kNotVouched,  // the judge refused a file's copy
};

struct CopyResult {
  CopyEnd end = CopyEnd::kCopied;
  // The file that ended the copy, relative to `from` as for a judge; empty
  // when a folder did.
  std::u16string file;

  bool copied() const { return end == CopyEnd::kCopied; }
};

// Copies the tree at `from` into `to` (made when missing), replacing files
// of the same name in any case under their own name. Each file is copied
// under a temporary name beside its own, judged there (with `judge`, when
// given) and only then renamed to its name, so that whatever ends the copy,
// a power cut included, no file of the copy's names holds a copy in part or
// one the judge refused. The temporary name ("refirm-copy.tmp", numbered
// where the source's folder has that name) is the copy's own: what an
// interrupted copy left under it is deleted by the next. `on_copied` is called
// after each file copied. The copy ends at the first file that cannot be
// copied or is refused, or folder of the tree (`from` itself included) that
// cannot be opened or listed. Without a folder at `from` (missing, or a file
// or a link there) nothing is copied, and that is no failure. The copies
// are not made durable here.
CopyResult CopyTree(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
                    const std::function<void()>& on_copied, const CopyJudge& judge = {});

}  // namespace storage
