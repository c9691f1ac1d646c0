// A folder of any file system, worked on through the file system's calls on
// each entry's path.

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace platform {
namespace {

class PathFolder : public Folder {
 public:
  PathFolder(FileSystem& files, std::u16string path) : files_(files), path_(std::move(path)) {}

  const std::u16string& path() const override { return path_; }

  Error List(std::vector<DirEntry>* entries, bool sizes) override {
    const Error error = files_.List(path_, entries);
    if (!sizes) {
      for (DirEntry& entry : *entries) entry.size = 0;
    }
    return error;
  }
  Error OpenFolder(std::u16string_view name, std::unique_ptr<Folder>* folder) override {
    return files_.OpenFolder(Child(name), folder);
  }
  Error Open(std::u16string_view name, OpenMode mode, std::unique_ptr<File>* file) override {
    return files_.Open(Child(name), mode, file);
  }
  Error CreateDirectory(std::u16string_view name) override {
    return files_.CreateDirectory(Child(name));
  }
  Error RemoveDirectory(std::u16string_view name) override {
    return files_.RemoveDirectory(Child(name));
  }
  Error DeleteFile(std::u16string_view name) override { return files_.DeleteFile(Child(name)); }
  Error CopyFileTo(std::u16string_view name, Folder& to, std::u16string_view target) override {
    return files_.CopyFile(Child(name), to.path() + u"\\" + std::u16string(target),
                           /*fail_if_exists=*/true, /*to_exact=*/true);
  }
  Error Rename(std::u16string_view name, std::u16string_view target) override {
    return files_.Rename(Child(name), Child(target));
  }

 private:
  std::u16string Child(std::u16string_view name) const {
    return path_ + u"\\" + std::u16string(name);
  }

  FileSystem& files_;
  const std::u16string path_;
};

}  // namespace

Error FileSystem::OpenFolder(std::u16string_view path, std::unique_ptr<Folder>* folder) {
  // Only a folder that can be listed opens, as a folder handle would.
  std::vector<DirEntry> entries;
  // The listing serves as the test and its entries are thrown away; on an error `*folder` stays as
  // it was.
  if (const Error error = List(path, &entries); error != Error::kOk) return error;
  *folder = std::make_unique<PathFolder>(*this, std::u16string(path));
  return Error::kOk;
}

Error FileSystem::ListThroughLink(std::u16string_view folder, std::vector<DirEntry>* entries,
                                  size_t* left_out) {
  if (left_out != nullptr) *left_out = 0;
  return List(folder, entries);
}

}  // namespace platform
