#pragma once

// Entries on the host's file system as the tests of the host layer make and
// look at them, by host path. A helper that cannot make its entry fails the
// calling test.

#include <sys/types.h>

#include <string>

namespace testing_support {

// Writes `content` to a new or emptied file and gives it the permission
// bits `mode`. The folder must exist.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Makes a folder and every missing folder above it.
void MakeDir(const std::string& path);
// Makes `link`, a symbolic link to `target`.
void MakeLink(const std::string& target, const std::string& link);

// What is at `path` itself: a link is never followed.
bool LExists(const std::string& path);
bool IsDir(const std::string& path);
bool IsLink(const std::string& path);

}  // namespace testing_support
