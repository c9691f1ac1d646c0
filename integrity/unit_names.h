#pragma once

// Names as the unit's file system stores them: in the ANSI code page (a
// character it cannot hold becomes '?'), ASCII letters in any case. Two
// names of a package that are one name to the unit would be installed as
// one file, and the install could never be checked.

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace integrity {

// The form in which two names the unit cannot tell apart are equal.
std::string StoredName(std::u16string_view name);

// Walks `folder` at every level (links are not followed) for two entries of
// one folder with the same stored name; true, with both names (relative to
// `folder`, UTF-8, '/' between names), at the first such pair. A folder
// that cannot be opened or listed has no collision here: the copy fails on
// it instead.
bool FindCollidingNames(platform::FileSystem& files, std::u16string_view folder, std::string* first,
                        std::string* second);

}  // namespace integrity
