#include "integrity/package_signature.h"

#include <memory>
#include <set>

#include "integrity/crc_gate.h"
#include "integrity/signed_listing.h"
#include "integrity/signed_manifest.h"
#include "platform/text.h"
#include "platform/unit_root.h"

namespace integrity {

namespace {

// The unit path of a listed path.
std::u16string UnitPath(std::u16string_view package, std::string_view listed) {
  std::u16string path(package);
  path += u'\\';
  for (char16_t c : platform::FromUtf8(listed)) path += c == u'/' ? u'\\' : c;
  return path;
}

// The listed form of `unit_path`, directly in the package, as the card names
// it: the unit finds a name that is not there as written ignoring case, and
// a manifest made on a PC lists the card's own names.
std::string CardName(const std::vector<platform::DirEntry>& package_entries,
                     std::u16string_view package, std::u16string_view unit_path) {
  std::string name = ListedPath(package, unit_path);
  for (const platform::DirEntry& entry : package_entries) {
    if (platform::ToUtf8(entry.name) == name) return name;
  }
  for (const platform::DirEntry& entry : package_entries) {
    std::string card = platform::ToUtf8(entry.name);
    if (platform::SameUnitName(card, name)) return card;
  }
  return name;
}

enum class Hashed { kOk, kMissing, kUnreadable };

Hashed HashFile(platform::FileSystem& files, std::u16string_view path, Sha256Digest* digest) {
  std::unique_ptr<platform::File> file;
  if (files.Open(path, platform::OpenMode::kRead, &file) != platform::Error::kOk) {
    return Hashed::kMissing;
  }
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer.data(), buffer.size(), &got) != platform::Error::kOk) {
      return Hashed::kUnreadable;
    }
    if (got == 0) break;
    sha.Add(buffer.data(), got);
  }
  *digest = sha.Finish();
  return Hashed::kOk;
}

// Every file below `folder` (its listed form starting `prefix`), at every
// level, in listing order; entries that are neither files nor folders are
// reported as `odd`.
void ListTree(platform::FileSystem& files, const std::u16string& folder, const std::string& prefix,
              std::vector<std::string>* plain, std::vector<std::string>* odd) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::string listed = prefix + platform::ToUtf8(entry.name);
    switch (entry.type) {
      case platform::EntryType::kFile:
        plain->push_back(listed);
        break;
      case platform::EntryType::kDirectory:
        ListTree(files, folder + u"\\" + entry.name, listed + "/", plain, odd);
        break;
      case platform::EntryType::kLink:
      case platform::EntryType::kOther:
        odd->push_back(listed);
        break;
    }
  }
}

}  // namespace

const char* SignatureFaultName(SignatureFault fault) {
  switch (fault) {
    case SignatureFault::kNone:
      return "ok";
    case SignatureFault::kNoUsableKey:
      return "no-usable-key";
    case SignatureFault::kNoManifest:
      return "no-manifest";
    case SignatureFault::kBadManifest:
      return "bad-manifest";
    case SignatureFault::kNoSignature:
      return "no-signature";
    case SignatureFault::kBadSignature:
      return "bad-signature";
    case SignatureFault::kMissing:
      return "missing";
    case SignatureFault::kUnreadable:
      return "unreadable";
    case SignatureFault::kChanged:
      return "changed";
    case SignatureFault::kUnlisted:
      return "unlisted";
  }
  return "?";
}

SignatureVerdict JudgePackageSignature(platform::FileSystem& files, const SignedPackagePaths& paths,
                                       const TrustedKeys& keys, const FileDigests& already_read) {
  SignatureVerdict verdict;
  auto problem = [&](SignatureFault fault, std::string file, std::string reason) {
    verdict.problems.push_back({fault, std::move(file), std::move(reason)});
  };
  if (keys.keys.empty()) {
    problem(SignatureFault::kNoUsableKey, keys.unusable_file,
            "no trusted key can be used: " + keys.unusable_reason);
    return verdict;
  }
  const std::string manifest_name = ListedPath(paths.package, paths.manifest);
  std::string text;
  switch (ReadManifest(files, paths.manifest, &text)) {
    case ManifestRead::kRead:
      break;
    case ManifestRead::kMissing:
      problem(SignatureFault::kNoManifest, manifest_name, "the package is not signed");
      return verdict;
    case ManifestRead::kUnreadable:
      problem(SignatureFault::kBadManifest, manifest_name, "the manifest cannot be read");
      return verdict;
    case ManifestRead::kTooLarge:
      problem(SignatureFault::kBadManifest, manifest_name, "the manifest is too large");
      return verdict;
  }

  const std::string signature_name = ListedPath(paths.package, paths.signature);
  std::string signature;
  const ManifestRead signature_read = ReadManifest(files, paths.signature, &signature);
  if (signature_read == ManifestRead::kMissing) {
    problem(SignatureFault::kNoSignature, signature_name, "the manifest is not signed");
  } else if (signature_read != ManifestRead::kRead || signature.size() != kSignatureBytes) {
    problem(SignatureFault::kBadSignature, signature_name, "the signature is not 64 bytes");
  } else if (const TrustedKey* signer = FindSigner(keys, text, signature)) {
    verdict.key = signer->file;
  } else {
    problem(SignatureFault::kBadSignature, signature_name,
            "no trusted key made this signature of the manifest");
  }

  std::vector<SignedEntry> entries;
  SignedManifestError error;
  if (!ParseSignedManifest(text, &entries, &error)) {
    problem(SignatureFault::kBadManifest, manifest_name,
            error.line == 0 ? error.reason
                            : "line " + std::to_string(error.line) + ": " + error.reason);
    return verdict;
  }

  std::set<std::string> listed;
  for (const SignedEntry& entry : entries) {
    listed.insert(entry.path);
    const std::u16string path = UnitPath(paths.package, entry.path);
    Sha256Digest digest{};
    const auto read = already_read.find(path);
    if (read != already_read.end()) {
      digest = read->second;
    } else {
      switch (HashFile(files, path, &digest)) {
        case Hashed::kOk:
          break;
        case Hashed::kMissing:
          problem(SignatureFault::kMissing, entry.path, "a listed file is not on the card");
          continue;
        case Hashed::kUnreadable:
          problem(SignatureFault::kUnreadable, entry.path, "a listed file cannot be read");
          continue;
      }
    }
    if (digest != entry.digest) {
      problem(SignatureFault::kChanged, entry.path,
              "SHA-256 " + HexDigest(digest) + ", listed " + HexDigest(entry.digest));
    }
  }

  // A package folder that cannot be listed leaves the names as written.
  std::vector<platform::DirEntry> package_entries;
  platform::IgnoreError(files.List(paths.package, &package_entries));
  std::vector<std::string> plain, odd;
  for (std::u16string_view file : paths.files) {
    if (!file.empty() && files.Exists(file)) {
      plain.push_back(CardName(package_entries, paths.package, file));
    }
  }
  ListTree(files, std::u16string(paths.apps),
           CardName(package_entries, paths.package, paths.apps) + "/", &plain, &odd);
  for (const std::string& file : plain) {
    if (listed.count(file) == 0) {
      problem(SignatureFault::kUnlisted, file, "a file of the package is not listed");
    }
  }
  for (const std::string& file : odd) {
    problem(SignatureFault::kUnlisted, file, "a link or other entry that is no plain file");
  }
  return verdict;
}

}  // namespace integrity
