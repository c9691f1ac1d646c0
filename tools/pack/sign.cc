// refirm-pack sign and keygen: the signed manifest of a package, and the key
// pairs that sign it.

#include <algorithm>
#include <cstdio>

#include "app/paths.h"
#include "integrity/crc32.h"
#include "integrity/sha256.h"
#include "integrity/signed_manifest.h"
#include "platform/text.h"
#include "tools/pack/commands.h"
#include "tools/pack/signing.h"

namespace pack {

namespace {

// Every plain file below `folder` (listed form starting `prefix`), at every
// level; a link or other entry under App is named in `*refused`, elsewhere
// in `*skipped`.
void ListPackage(platform::FileSystem& files, const std::u16string& folder,
                 const std::string& prefix, std::vector<std::string>* listed,
                 std::vector<std::string>* refused, std::vector<std::string>* skipped) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::string name = prefix + platform::ToUtf8(entry.name);
    if (entry.type == platform::EntryType::kDirectory) {
      // The two spellings grow side by side: the unit's path with a backslash for opening, the
      // listed name with a slash for the manifest. A file x.exe in App\Tools is listed as
      // App/Tools/x.exe.
      ListPackage(files, folder + u"\\" + entry.name, name + "/", listed, refused, skipped);
    } else if (entry.type == platform::EntryType::kFile) {
      // The whole relative name is compared, so just the two files at the top of the package are
      // left out. The manifest cannot hold its own checksum, and the signature is made after it.
      if (name != "manifest.sha256" && name != "manifest.sha256.sig") listed->push_back(name);
    } else {
      (name.starts_with("App/") ? refused : skipped)->push_back(name);
    }
  }
}

}  // namespace

// The steps run from checks to output: the CRC manifests, the file list, the checksums, a trial
// parse, the signature, and then the two files. Nothing is written until the signature exists, and
// lines and written are filled only after both writes succeed, so a caller finds them untouched
// after a failure.
bool WriteSignature(const Output& io, Package& package, const std::string& private_pem,
                    const std::string& key_path, bool force, std::vector<std::string>* lines,
                    std::vector<std::string>* written) {
  // A signature over manifests the unit refuses makes a package no unit
  // takes.
  if (!CrcManifestsHold(io, package) && !force) {
    io.Complain("nothing signed (--force signs all the same)");
    return false;
  }

  std::vector<std::string> listed, refused, skipped;
  ListPackage(package.files(), paths::kPackage, "", &listed, &refused, &skipped);
  // Each refused name is reported before the function gives up, so one run shows the whole list of
  // links to replace.
  for (const std::string& name : refused) {
    io.Complain("%s is not a plain file; the unit refuses a package with a link in App",
                name.c_str());
  }
  if (!refused.empty()) return false;
  // Byte order, as `LC_ALL=C sort` gives.
  std::sort(listed.begin(), listed.end());

  std::string manifest;
  for (const std::string& name : listed) {
    integrity::FileDigests digest;
    uint32_t crc = 0;
    const std::u16string path = UnitPath(name);
    Crc32OfFile(package.files(), path, &crc, &digest);
    // The digest map is new for each file, so an empty one means that this file gave no checksum.
    // The CRC is a by-product of the call and is not used here.
    if (digest.empty()) {
      io.Complain("cannot read %s", package.HostPath(path).c_str());
      return false;
    }
    // A line is the hex digest, two spaces, the name and a line feed, the layout sha256sum prints.
    // These bytes are what gets signed, so a change in spacing changes the signature.
    manifest += integrity::HexDigest(digest.begin()->second) + "  " + name + "\n";
  }
  // What the unit cannot parse is refused here rather than on the unit.
  std::vector<integrity::SignedEntry> entries;
  integrity::SignedManifestError error;
  // The parsed entries are thrown away; the parse serves only to find a name the format cannot
  // carry.
  if (!integrity::ParseSignedManifest(manifest, &entries, &error)) {
    const std::string& file =
        error.line > 0 ? listed[error.line - 1] : package.HostPath(paths::kPackage);
    io.Complain("%s cannot be listed: %s", file.c_str(), error.reason.c_str());
    return false;
  }
  std::string signature, problem;
  // The signature covers exactly the string written below. The key's path is used just to say
  // which file a problem came from.
  if (!signing::Sign(private_pem, manifest, &signature, &problem)) {
    io.Complain("%s: %s", key_path.c_str(), problem.c_str());
    return false;
  }
  if (!WritePackageFile(io, package, paths::kPackageManifest, manifest) ||
      !WritePackageFile(io, package, paths::kPackageSignature, signature)) {
    return false;
  }
  written->push_back("manifest.sha256");
  written->push_back("manifest.sha256.sig");
  lines->push_back("wrote " + package.HostPath(paths::kPackageManifest) + " (" +
                   Count(listed.size(), "file", "files") + ")");
  lines->push_back("wrote " + package.HostPath(paths::kPackageSignature));
  for (const std::string& name : skipped) {
    lines->push_back("note: " + name + " is not a plain file and is left out");
  }
  return true;
}

// The key is read before the package is opened, so a wrong key path is reported without a look at
// the package. The lines are printed after the work because WriteSignature collects them for its
// callers instead of printing.
int Sign(const std::string& dir, const std::string& key_path, bool force, const Output& io) {
  std::string private_pem;
  if (!ReadHostFile(io, key_path, &private_pem)) return kRefused;
  Package package(dir);
  if (!IsPackage(io, package, dir)) return kRefused;
  std::vector<std::string> lines, written;
  const bool ok = WriteSignature(io, package, private_pem, key_path, force, &lines, &written);
  for (const std::string& line : lines) fprintf(io.out, "%s\n", line.c_str());
  return ok ? kAccepted : kRefused;
}

// Both halves exist in memory before the first file is written, so a failure of the library leaves
// no file behind. The success lines wait until both writes have succeeded.
int Keygen(const std::string& private_path, const std::string& public_path, const Output& io) {
  std::string private_pem, public_pem;
  if (!signing::GenerateKeyPair(&private_pem, &public_pem)) {
    io.Complain("the library could not make a key pair");
    return kRefused;
  }
  // Mode 0600 lets the owner alone read the private key, which is stored unencrypted; the public
  // half gets 0644, readable by everyone.
  if (!WriteNewHostFile(io, private_path, private_pem, 0600)) return kRefused;
  if (!WriteNewHostFile(io, public_path, public_pem, 0644)) return kRefused;
  fprintf(io.out, "wrote %s (private: keep it off the cards)\n", private_path.c_str());
  fprintf(io.out, "wrote %s (public: for the units' \\Windows\\PackageKeys)\n",
          public_path.c_str());
  return kAccepted;
}

}  // namespace pack
