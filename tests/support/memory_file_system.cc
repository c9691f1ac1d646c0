#include "tests/support/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/text.h"
#include "platform/unit_root.h"

namespace testing_support {

using platform::EntryType;
using platform::Error;
using platform::OpenMode;

namespace internal {

struct MemoryNode {
  explicit MemoryNode(EntryType node_type) : type(node_type) {}

  const EntryType type;
  std::string data;        // a file's bytes
  bool read_only = false;  // files only
  // A folder's entries in the order they were made, named in UTF-8 as on the
  // host, so that names compare as the host's do.
  std::vector<std::pair<std::string, std::shared_ptr<MemoryNode>>> entries;
};

struct MemoryTree {
  std::mutex mutex;
  const std::shared_ptr<MemoryNode> root = std::make_shared<MemoryNode>(EntryType::kDirectory);
  // What a power cut leaves of each volume (each entry of the root): its
  // tree as last made durable; a volume missing here was never made so.
  std::map<std::string, std::shared_ptr<MemoryNode>> durable;
  // The room of each volume that SetRoom limited.
  std::map<std::string, uint64_t> room;
};

}  // namespace internal

namespace {

using internal::MemoryNode;
using internal::MemoryTree;
using NodePtr = std::shared_ptr<MemoryNode>;

// The names of a unit path, split as UnitRoot splits it: "\" and "/"
// separate, empty, "." and ".." components are dropped.
std::vector<std::string> Components(std::u16string_view path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == u"." || name == u"..") continue;
    names.push_back(platform::ToUtf8(name));
  }
  return names;
}

NodePtr Entry(const MemoryNode& folder, std::string_view name) {
  for (const auto& [entry_name, node] : folder.entries) {
    if (entry_name == name) return node;
  }
  return nullptr;
}

// The names a unit path stands for, as UnitRoot::HostPath finds them: each
// name as written where it exists so, else the first entry of its folder
// that differs from it in case only; names below a missing one, a file or a
// link are kept as written.
std::vector<std::string> Resolve(const MemoryTree& tree, std::u16string_view path) {
  std::vector<std::string> names = Components(path);
  const MemoryNode* folder = tree.root.get();
  for (std::string& name : names) {
    if (folder == nullptr) break;
    const MemoryNode* node = Entry(*folder, name).get();
    for (auto it = folder->entries.begin(); node == nullptr && it != folder->entries.end(); ++it) {
      if (platform::SameUnitName(it->first, name)) {
        name = it->first;
        node = it->second.get();
      }
    }
    folder = node != nullptr && node->type == EntryType::kDirectory ? node : nullptr;
  }
  return names;
}

// Whether the names are an entry the card holds, where a link is absent.
bool OnCard(const std::vector<std::string>& names) {
  return names.size() > 1 && platform::SameUnitName(names[0], "SD_CARD");
}

// Where the host's walk along resolved names ends.
struct Place {
  // kNotFound when a name on the way is missing or a link (one pointing
  // nowhere), kNotDirectory when it is a file.
  Error error = Error::kOk;
  MemoryNode* folder = nullptr;  // holding the last name; none for the root
  std::string name;
  NodePtr node;  // what the last name is, when anything
};

Place Locate(const MemoryTree& tree, const std::vector<std::string>& names) {
  Place place;
  if (names.empty()) {
    place.node = tree.root;
    return place;
  }
  MemoryNode* folder = tree.root.get();
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    const NodePtr next = Entry(*folder, names[i]);
    if (next == nullptr || next->type == EntryType::kLink) {
      place.error = Error::kNotFound;
      return place;
    }
    if (next->type != EntryType::kDirectory) {
      place.error = Error::kNotDirectory;
      return place;
    }
    folder = next.get();
  }
  place.folder = folder;
  place.name = names.back();
  place.node = Entry(*folder, place.name);
  return place;
}

MemoryNode& Add(Place& place, EntryType type) {
  place.node = std::make_shared<MemoryNode>(type);
  place.folder->entries.emplace_back(place.name, place.node);
  return *place.node;
}

void Remove(const Place& place) {
  auto& entries = place.folder->entries;
  entries.erase(std::find_if(entries.begin(), entries.end(),
                             [&](const auto& entry) { return entry.first == place.name; }));
}

NodePtr DeepCopy(const MemoryNode& node) {
  auto copy = std::make_shared<MemoryNode>(node.type);
  copy->data = node.data;
  copy->read_only = node.read_only;
  for (const auto& [name, child] : node.entries) copy->entries.emplace_back(name, DeepCopy(*child));
  return copy;
}

// Makes the volume `name` durable as it is now.
void MakeDurable(MemoryTree& tree, const std::string& name) {
  const NodePtr volume = Entry(*tree.root, name);
  if (volume == nullptr) {
    tree.durable.erase(name);
  } else {
    tree.durable[name] = DeepCopy(*volume);
  }
}

// The bytes the files under `node` hold.
uint64_t Stored(const MemoryNode& node) {
  uint64_t sum = node.data.size();
  for (const auto& entry : node.entries) sum += Stored(*entry.second);
  return sum;
}

// Whether the volume `volume` has room for a file of `old_size` bytes to
// hold `new_size`.
bool Fits(const MemoryTree& tree, const std::string& volume, uint64_t old_size, uint64_t new_size) {
  const auto room = tree.room.find(volume);
  if (room == tree.room.end() || new_size <= old_size) return true;
  const NodePtr node = Entry(*tree.root, volume);
  return (node != nullptr ? Stored(*node) : 0) + (new_size - old_size) <= room->second;
}

class MemoryFile : public platform::File {
 public:
  MemoryFile(std::shared_ptr<MemoryTree> tree, NodePtr node, OpenMode mode, std::string volume)
      : tree_(std::move(tree)), node_(std::move(node)), mode_(mode), volume_(std::move(volume)) {}

  Error Read(void* data, size_t size, size_t* read) override {
    std::lock_guard lock(tree_->mutex);
    *read = 0;
    // A host file opened for writing cannot be read (EBADF), and the other
    // way round below.
    if (mode_ != OpenMode::kRead) return Error::kIo;
    const std::string& bytes = node_->data;
    if (position_ >= bytes.size() || size == 0) return Error::kOk;
    *read = std::min(size, bytes.size() - position_);
    std::memcpy(data, bytes.data() + position_, *read);
    position_ += *read;
    return Error::kOk;
  }

  Error Write(const void* data, size_t size) override {
    if (size == 0) return Error::kOk;  // the host asks nothing of the file then
    std::lock_guard lock(tree_->mutex);
    if (mode_ != OpenMode::kWrite && mode_ != OpenMode::kCreate) return Error::kIo;
    std::string& bytes = node_->data;
    if (!Fits(*tree_, volume_, bytes.size(), std::max(bytes.size(), position_ + size))) {
      return Error::kNoSpace;
    }
    // Another writer may have emptied the file meanwhile: the gap reads as
    // zeros, as a hole in a host file does.
    if (bytes.size() < position_) bytes.resize(position_, '\0');
    bytes.replace(position_, size, static_cast<const char*>(data), size);
    position_ += size;
    return Error::kOk;
  }

  Error Size(uint64_t* size) override {
    std::lock_guard lock(tree_->mutex);
    *size = node_->data.size();
    return Error::kOk;
  }

 private:
  const std::shared_ptr<MemoryTree> tree_;
  const NodePtr node_;
  const OpenMode mode_;
  const std::string volume_;
  size_t position_ = 0;
};

[[noreturn]] void Refuse(std::u16string_view path, const std::string& why) {
  throw std::invalid_argument("MemoryFileSystem: " + platform::ToUtf8(path) + ": " + why);
}

// The folder that is to hold the last name of `path`, made with any missing
// folder above it.
Place MakeParents(const MemoryTree& tree, std::u16string_view path) {
  const std::vector<std::string> names = Resolve(tree, path);
  if (names.empty()) Refuse(path, "the root is a folder");
  Place place;
  place.folder = tree.root.get();
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    NodePtr next = Entry(*place.folder, names[i]);
    if (next == nullptr) {
      next = std::make_shared<MemoryNode>(EntryType::kDirectory);
      place.folder->entries.emplace_back(names[i], next);
    } else if (next->type != EntryType::kDirectory) {
      Refuse(path, names[i] + " is no folder");
    }
    place.folder = next.get();
  }
  place.name = names.back();
  place.node = Entry(*place.folder, place.name);
  return place;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() : tree_(std::make_shared<MemoryTree>()) {}

MemoryFileSystem::~MemoryFileSystem() = default;

bool MemoryFileSystem::Exists(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  const std::vector<std::string> names = Resolve(*tree_, path);
  const Place place = Locate(*tree_, names);
  return place.error == Error::kOk && place.node != nullptr &&
         !(place.node->type == EntryType::kLink && OnCard(names));
}

Error MemoryFileSystem::CreateDirectory(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  Place place = Locate(*tree_, Resolve(*tree_, path));
  if (place.error != Error::kOk) return place.error;
  if (place.node != nullptr) return Error::kExists;
  Add(place, EntryType::kDirectory);
  return Error::kOk;
}

Error MemoryFileSystem::RemoveDirectory(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  const Place place = Locate(*tree_, Resolve(*tree_, path));
  if (place.error != Error::kOk) return place.error;
  if (place.node == nullptr) return Error::kNotFound;
  if (place.node->type != EntryType::kDirectory) return Error::kNotDirectory;
  if (!place.node->entries.empty()) return Error::kNotEmpty;
  if (place.folder == nullptr) return Error::kBusy;  // the root, as rmdir("/") answers
  Remove(place);
  return Error::kOk;
}

Error MemoryFileSystem::DeleteFile(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  const Place place = Locate(*tree_, Resolve(*tree_, path));
  if (place.error != Error::kOk) return place.error;
  if (place.node == nullptr) return Error::kNotFound;
  if (place.node->type == EntryType::kDirectory) return Error::kIsDirectory;
  if (place.node->read_only) return Error::kAccessDenied;
  Remove(place);
  return Error::kOk;
}

Error MemoryFileSystem::CopyFile(std::u16string_view from, std::u16string_view to,
                                 bool fail_if_exists, bool to_exact) {
  std::lock_guard lock(tree_->mutex);
  const Place source = Locate(*tree_, Resolve(*tree_, from));
  if (source.error != Error::kOk) return source.error;
  if (source.node == nullptr) return Error::kNotFound;
  if (source.node->type != EntryType::kFile) return Error::kAccessDenied;
  const std::vector<std::string> names = to_exact ? Components(to) : Resolve(*tree_, to);
  Place target = Locate(*tree_, names);
  if (target.error != Error::kOk) return target.error;
  if (target.node == nullptr) {
    if (!Fits(*tree_, names.front(), 0, source.node->data.size())) return Error::kNoSpace;
    MemoryNode& copy = Add(target, EntryType::kFile);
    copy.data = source.node->data;
    copy.read_only = source.node->read_only;  // a new file takes its permissions from the source
    return Error::kOk;
  }
  if (fail_if_exists) return Error::kExists;
  if (target.node->type != EntryType::kFile || target.node->read_only) {
    return Error::kAccessDenied;
  }
  if (!Fits(*tree_, names.front(), target.node->data.size(), source.node->data.size())) {
    return Error::kNoSpace;
  }
  // The host empties the target before it reads the source, so a file copied
  // onto itself ends up empty.
  target.node->data = target.node == source.node ? std::string() : source.node->data;
  return Error::kOk;
}

Error MemoryFileSystem::ReplaceFile(std::u16string_view from, std::u16string_view to) {
  std::lock_guard lock(tree_->mutex);
  const Place source = Locate(*tree_, Resolve(*tree_, from));
  if (source.error != Error::kOk) return source.error;
  if (source.node == nullptr) return Error::kNotFound;
  if (source.node->type != EntryType::kFile) return Error::kAccessDenied;
  const std::vector<std::string> names = Resolve(*tree_, to);
  Place target = Locate(*tree_, names);
  if (target.error != Error::kOk) return target.error;
  if (target.folder == nullptr) return Error::kAccessDenied;  // the root
  if (target.node != nullptr && (target.node->type != EntryType::kFile || target.node->read_only)) {
    return Error::kAccessDenied;
  }
  if (!Fits(*tree_, names.front(), 0, source.node->data.size())) return Error::kNoSpace;
  auto fresh = std::make_shared<MemoryNode>(EntryType::kFile);
  fresh->data = source.node->data;
  fresh->read_only = source.node->read_only;
  // Durable at once where its folder is: the new name goes into the durable
  // tree as into the live one.
  const auto put = [&](MemoryNode& folder) {
    for (auto& [name, node] : folder.entries) {
      if (name == names.back()) {
        node = fresh;
        return;
      }
    }
    folder.entries.emplace_back(names.back(), fresh);
  };
  put(*target.folder);
  fresh = DeepCopy(*fresh);
  if (const auto volume = tree_->durable.find(names.front()); volume != tree_->durable.end()) {
    MemoryNode* folder = volume->second.get();
    for (size_t i = 1; folder != nullptr && i + 1 < names.size(); ++i) {
      const NodePtr next = Entry(*folder, names[i]);
      folder = next != nullptr && next->type == EntryType::kDirectory ? next.get() : nullptr;
    }
    if (folder != nullptr && names.size() > 1) put(*folder);
  }
  return Error::kOk;
}

Error MemoryFileSystem::Rename(std::u16string_view from, std::u16string_view to) {
  std::lock_guard lock(tree_->mutex);
  const Place source = Locate(*tree_, Resolve(*tree_, from));
  if (source.error != Error::kOk) return source.error;
  if (source.node == nullptr) return Error::kNotFound;
  if (source.node->type == EntryType::kDirectory) return Error::kIsDirectory;
  if (source.node->type != EntryType::kFile) return Error::kNotFile;
  Place target = Locate(*tree_, Resolve(*tree_, to));
  if (target.error != Error::kOk) return target.error;
  if (target.folder == nullptr || target.node != nullptr) return Error::kExists;
  // The same node under its new name: a file open by the old one stays open.
  const NodePtr node = source.node;
  Remove(source);
  target.folder->entries.emplace_back(target.name, node);
  return Error::kOk;
}

Error MemoryFileSystem::Sync(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  const std::vector<std::string> names = Resolve(*tree_, path);
  const Place place = Locate(*tree_, names);
  if (place.error != Error::kOk) return place.error;
  if (place.node == nullptr) return Error::kNotFound;
  if (names.empty()) {
    for (const auto& [name, volume] : tree_->root->entries) MakeDurable(*tree_, name);
  } else {
    MakeDurable(*tree_, names.front());
  }
  return Error::kOk;
}

Error MemoryFileSystem::FreeBytes(std::u16string_view path, uint64_t* bytes) {
  std::lock_guard lock(tree_->mutex);
  const std::vector<std::string> names = Resolve(*tree_, path);
  const Place place = Locate(*tree_, names);
  if (place.error != Error::kOk) return place.error;
  if (place.node == nullptr) return Error::kNotFound;
  const auto room = names.empty() ? tree_->room.end() : tree_->room.find(names.front());
  if (room == tree_->room.end()) {
    *bytes = uint64_t{1} << 40;
    return Error::kOk;
  }
  const uint64_t stored = Stored(*Entry(*tree_->root, names.front()));
  *bytes = room->second > stored ? room->second - stored : 0;
  return Error::kOk;
}

Error MemoryFileSystem::Open(std::u16string_view path, OpenMode mode,
                             std::unique_ptr<platform::File>* file) {
  std::lock_guard lock(tree_->mutex);
  // Nothing is cached here: reading from the medium is reading.
  if (mode == OpenMode::kReadFromMedium) mode = OpenMode::kRead;
  const std::vector<std::string> names = Resolve(*tree_, path);
  Place place = Locate(*tree_, names);
  if (place.error != Error::kOk) return place.error;
  if (place.node == nullptr) {
    if (mode == OpenMode::kRead) return Error::kNotFound;
    Add(place, EntryType::kFile);
  } else if (mode == OpenMode::kCreate) {
    return Error::kExists;
  } else if (place.node->type == EntryType::kLink) {
    return mode == OpenMode::kRead && OnCard(names) ? Error::kNotFound : Error::kAccessDenied;
  } else if (place.node->type == EntryType::kDirectory) {
    return Error::kIsDirectory;
  } else if (mode == OpenMode::kWrite) {
    if (place.node->read_only) return Error::kAccessDenied;
    place.node->data.clear();
  }
  *file = std::make_unique<MemoryFile>(tree_, place.node, mode, names.front());
  return Error::kOk;
}

Error MemoryFileSystem::List(std::u16string_view folder, std::vector<platform::DirEntry>* entries) {
  entries->clear();
  std::lock_guard lock(tree_->mutex);
  const Place place = Locate(*tree_, Resolve(*tree_, folder));
  if (place.error != Error::kOk) return place.error;
  if (place.node == nullptr) return Error::kNotFound;
  if (place.node->type != EntryType::kDirectory) return Error::kNotDirectory;
  for (const auto& [name, node] : place.node->entries) {
    if (!platform::IsUnitName(name)) continue;  // as the host leaves it out
    entries->push_back({.name = platform::FromUtf8(name),
                        .type = node->type,
                        .size = node->type == EntryType::kFile ? node->data.size() : 0});
  }
  return Error::kOk;
}

Error MemoryFileSystem::ListThroughLink(std::u16string_view folder,
                                        std::vector<platform::DirEntry>* entries,
                                        size_t* left_out) {
  // A link leads nowhere here: only a folder is listed, as by List.
  const Error error = List(folder, entries);
  if (left_out == nullptr) return error;
  *left_out = 0;
  std::lock_guard lock(tree_->mutex);
  const Place place = Locate(*tree_, Resolve(*tree_, folder));
  if (error != Error::kOk || place.node == nullptr) return error;
  for (const auto& entry : place.node->entries) {
    if (!platform::IsUnitName(entry.first)) ++*left_out;
  }
  return error;
}

void MemoryFileSystem::WriteFile(std::u16string_view path, std::string_view bytes) {
  std::lock_guard lock(tree_->mutex);
  Place place = MakeParents(*tree_, path);
  if (place.node == nullptr) Add(place, EntryType::kFile);
  if (place.node->type != EntryType::kFile) Refuse(path, "not a file");
  place.node->data = bytes;
  MakeDurable(*tree_, Resolve(*tree_, path).front());
}

std::optional<std::string> MemoryFileSystem::ReadFile(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  const Place place = Locate(*tree_, Resolve(*tree_, path));
  if (place.node == nullptr || place.node->type != EntryType::kFile) return std::nullopt;
  return place.node->data;
}

void MemoryFileSystem::AddLink(std::u16string_view path) {
  std::lock_guard lock(tree_->mutex);
  Place place = MakeParents(*tree_, path);
  if (place.node != nullptr) Refuse(path, "already exists");
  Add(place, EntryType::kLink);
  MakeDurable(*tree_, Resolve(*tree_, path).front());
}

void MemoryFileSystem::SetReadOnly(std::u16string_view path, bool read_only) {
  std::lock_guard lock(tree_->mutex);
  const Place place = Locate(*tree_, Resolve(*tree_, path));
  if (place.node == nullptr || place.node->type != EntryType::kFile) Refuse(path, "not a file");
  place.node->read_only = read_only;
  MakeDurable(*tree_, Resolve(*tree_, path).front());
}

void MemoryFileSystem::SetRoom(std::u16string_view path, uint64_t bytes) {
  std::lock_guard lock(tree_->mutex);
  const std::vector<std::string> names = Resolve(*tree_, path);
  if (names.empty()) Refuse(path, "the root is no volume");
  tree_->room[names.front()] = bytes;
}

void MemoryFileSystem::LoseUnsyncedChanges() {
  std::lock_guard lock(tree_->mutex);
  std::vector<std::pair<std::string, NodePtr>> volumes;
  for (const auto& [name, volume] : tree_->durable) volumes.emplace_back(name, DeepCopy(*volume));
  tree_->root->entries = std::move(volumes);
}

}  // namespace testing_support
