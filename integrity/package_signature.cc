/*
 * Decides in two stages whether a package is acceptably signed. The first reads the manifest and
 * its signature, looks for a trusted key that verifies the raw text, and only then parses that
 * text into a listing. The second walks the package folder once and compares what lies there with
 * that listing. Both report through a verdict whose empty problem list means a pass. A third entry
 * point chains them, and after a missing or bad signature still compares the files.
 */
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

// Paths from the listing's side, the card and the caller are compared in this one folded form, so
// both sides of a comparison have to go through it.
std::string Folded(std::string_view utf8) {
  return platform::FoldedUnitName(platform::FromUtf8(utf8));
}

// One walk of the package folder against the listing.
class PackageWalk {
 public:
  // The whole walk runs here, so Report only sorts out results. If the package folder cannot be
  // opened, every found_ flag stays false and Report names as missing each listed file that
  // `taken` does not excuse.
  PackageWalk(platform::FileSystem& files, const SignedPackagePaths& paths,
              const SignedListing& listing, const FileDigests& already_read)
      : listing_(listing),
        listed_problems_(listing.entries().size()),
        found_(listing.entries().size(), false) {
    for (const auto& [path, digest] : already_read) {
      read_.emplace(platform::FoldedUnitName(path), digest);
    }
    // apps_ and required_ are matched only while Walk's prefix is empty, so a file of the same
    // name deeper in the package is not held to them.
    apps_ = Folded(ListedPath(paths.package, paths.apps));
    for (std::u16string_view file : paths.files) {
      if (!file.empty()) required_.insert(Folded(ListedPath(paths.package, file)));
    }
    std::unique_ptr<platform::Folder> package;
    if (files.OpenFolder(paths.package, &package) == platform::Error::kOk) {
      Walk(*package, "", false);
    }
  }

  // Every problem: the listed files' in the manifest's order, then the others.
  void Report(const SignedListing& taken, SignatureVerdict* verdict) {
    const std::vector<SignedEntry>& entries = listing_.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!found_[i]) {
        // Absence is excused only by the same path with the same digest; an empty `taken` excuses
        // nothing.
        const Sha256Digest* used = taken.Find(entries[i].path);
        if (used == nullptr || *used != entries[i].digest) {
          listed_problems_[i] = {SignatureFault::kMissing, entries[i].path,
                                 "a listed file is not on the card"};
        }
      }
      if (listed_problems_[i].fault != SignatureFault::kNone) {
        verdict->problems.push_back(listed_problems_[i]);
      }
    }
    for (SignatureProblem& problem : other_problems_) verdict->problems.push_back(problem);
  }

 private:
  // `prefix` is the folder's listed form with its "/" ("" for the package);
  // within `all_listed` every file must be listed.
  void Walk(platform::Folder& folder, const std::string& prefix, bool all_listed) {
    std::vector<platform::DirEntry> entries;
    if (folder.List(&entries, /*sizes=*/false) != platform::Error::kOk) {
      // Elsewhere the failure is not reported here, but listed files below this folder stay
      // unfound and come out as missing in Report.
      if (all_listed) Other(SignatureFault::kUnreadable, prefix, "a folder cannot be listed");
      return;
    }
    for (const platform::DirEntry& entry : entries) {
      const std::string listed = prefix + platform::ToUtf8(entry.name);
      const std::string folded = Folded(listed);
      const bool must_be_listed = all_listed || (prefix.empty() && required_.count(folded) != 0);
      // With apps_ "app", the top entry "App" matches, its child is walked with the prefix "App/"
      // and all_listed true, and "App/x/a.bin" inherits that at each level. Any other top folder
      // passes false down, so below it only listed files are checked.
      const bool in_apps = all_listed || (prefix.empty() && folded == apps_);
      const SignedEntry* signed_entry = listing_.FindEntry(listed);
      // FindEntry must return a pointer into the vector entries() gives, since the subtraction
      // turns it into the index shared by found_ and listed_problems_. The 0 for an unlisted name
      // is a filler that is never used.
      const size_t index =
          signed_entry == nullptr ? 0 : static_cast<size_t>(signed_entry - &listing_.entries()[0]);
      switch (entry.type) {
        case platform::EntryType::kDirectory: {
          std::unique_ptr<platform::Folder> child;
          if (folder.OpenFolder(entry.name, &child) == platform::Error::kOk) {
            Walk(*child, listed + "/", in_apps);
          } else if (in_apps) {
            Other(SignatureFault::kUnreadable, listed, "a folder cannot be opened");
          }
          break;
        }
        case platform::EntryType::kFile:
          if (signed_entry != nullptr) {
            // Set before the check, so a file that is present but unreadable or altered keeps that
            // fault and is not overwritten with kMissing in Report.
            found_[index] = true;
            Check(folder, entry.name, *signed_entry, &listed_problems_[index]);
          } else if (must_be_listed) {
            Other(SignatureFault::kUnlisted, listed, "a file of the package is not listed");
          }
          break;
        case platform::EntryType::kLink:
        case platform::EntryType::kOther:
          // found_ is left false, so a listed name that turns out to be a link also counts as
          // absent in Report.
          if (must_be_listed) {
            Other(SignatureFault::kUnlisted, listed, "a link or other entry that is no plain file");
          }
          break;
      }
    }
  }

  void Check(platform::Folder& folder, const std::u16string& name, const SignedEntry& entry,
             SignatureProblem* problem) {
    Sha256Digest digest{};
    // This key must be built and folded as the constructor's keys are; a path that does not match
    // merely costs a second read of the file.
    const auto read = read_.find(platform::FoldedUnitName(folder.path() + u"\\" + name));
    if (read != read_.end()) {
      digest = read->second;
    } else {
      std::unique_ptr<platform::File> file;
      if (folder.Open(name, platform::OpenMode::kRead, &file) != platform::Error::kOk ||
          !HashFile(*file, buffer_, &digest)) {
        *problem = {SignatureFault::kUnreadable, entry.path, "a listed file cannot be read"};
        return;
      }
    }
    if (digest != entry.digest) {
      *problem = {SignatureFault::kChanged, entry.path,
                  "SHA-256 " + HexDigest(digest) + ", listed " + HexDigest(entry.digest)};
    }
  }

  void Other(SignatureFault fault, std::string file, std::string reason) {
    other_problems_.push_back({fault, std::move(file), std::move(reason)});
  }

  const SignedListing& listing_;
  std::map<std::string, Sha256Digest> read_;  // by folded unit path
  std::string apps_;
  std::set<std::string> required_;
  std::vector<SignatureProblem> listed_problems_;  // by entry; kNone when it passed
  std::vector<bool> found_;
  std::vector<SignatureProblem> other_problems_;
  std::vector<char> buffer_ = std::vector<char>(1 << 20);  // one for the walk's every file
};

}  // namespace

// Returns at the first failure, so a failed verdict from here holds exactly one problem. Only the
// last step fills `listing`, which is meaningful only when the verdict passed.
SignatureVerdict CheckManifestSignature(platform::FileSystem& files,
                                        const SignedPackagePaths& paths, const TrustedKeys& keys,
                                        SignedListing* listing) {
  SignatureVerdict verdict;
  auto problem = [&](SignatureFault fault, std::string file, std::string reason) {
    verdict.problems.push_back({fault, std::move(file), std::move(reason)});
    return verdict;
  };
  if (keys.keys.empty()) {
    return problem(SignatureFault::kNoUsableKey, keys.unusable_file,
                   "no trusted key can be used: " + keys.unusable_reason);
  }
  const std::string manifest_name = ListedPath(paths.package, paths.manifest);
  std::string text;
  switch (ReadManifest(files, paths.manifest, &text, nullptr, kMaxSignedManifestBytes)) {
    case ManifestRead::kRead:
      break;
    case ManifestRead::kMissing:
      return problem(SignatureFault::kNoManifest, manifest_name, "the package is not signed");
    case ManifestRead::kUnreadable:
      return problem(SignatureFault::kBadManifest, manifest_name, "the manifest cannot be read");
    case ManifestRead::kTooLarge:
      return problem(
          SignatureFault::kBadManifest, manifest_name,
          "the manifest is larger than " + std::to_string(kMaxSignedManifestBytes) + " bytes");
  }

  const std::string signature_name = ListedPath(paths.package, paths.signature);
  std::string signature;
  // The limit is the signature's own length: a longer file does not come back as kRead, and a
  // shorter one is caught by the size test below.
  const ManifestRead signature_read =
      ReadManifest(files, paths.signature, &signature, nullptr, kSignatureBytes);
  if (signature_read == ManifestRead::kMissing) {
    return problem(SignatureFault::kNoSignature, signature_name, "the manifest is not signed");
  }
  if (signature_read != ManifestRead::kRead || signature.size() != kSignatureBytes) {
    return problem(SignatureFault::kBadSignature, signature_name, "the signature is not 64 bytes");
  }
  // The signature covers the exact bytes read, so `text` must not be altered before this point.
  // Parsing waits until a signer is found, which keeps unsigned text away from the parser here.
  const TrustedKey* signer = FindSigner(keys, text, signature);
  if (signer == nullptr) {
    return problem(SignatureFault::kBadSignature, signature_name,
                   "no trusted key made this signature of the manifest");
  }
  // Set before parsing, so a signed manifest in a bad format still names the key that verified it.
  verdict.key = signer->file;

  std::vector<SignedEntry> entries;
  SignedManifestError error;
  if (!ParseSignedManifest(text, &entries, &error)) {
    return problem(SignatureFault::kBadManifest, manifest_name,
                   error.line == 0 ? error.reason
                                   : "line " + std::to_string(error.line) + ": " + error.reason);
  }
  std::string clash;
  if (!SignedListing::Make(std::move(entries), signer->file, listing, &clash)) {
    return problem(SignatureFault::kBadManifest, manifest_name,
                   clash + " is listed twice (names compare ignoring case)");
  }
  return verdict;
}

SignatureVerdict JudgePackageFiles(platform::FileSystem& files, const SignedPackagePaths& paths,
                                   const SignedListing& listing, const FileDigests& already_read,
                                   const SignedListing& taken) {
  SignatureVerdict verdict;
  verdict.key = listing.key();
  // The walk keeps a reference to `listing`, which is sound because this temporary is gone by the
  // end of the statement.
  PackageWalk(files, paths, listing, already_read).Report(taken, &verdict);
  return verdict;
}

SignatureVerdict JudgePackageSignature(platform::FileSystem& files, const SignedPackagePaths& paths,
                                       const TrustedKeys& keys) {
  SignedListing listing;
  SignatureVerdict verdict = CheckManifestSignature(files, paths, keys, &listing);
  if (verdict.passed()) {
    return JudgePackageFiles(files, paths, listing, FileDigests(), SignedListing());
  }
  // The files are judged against a manifest whose signature failed too, so
  // that one look names everything to mend.
  const SignatureFault fault = verdict.problems.front().fault;
  std::string text, clash;
  std::vector<SignedEntry> entries;
  SignedManifestError error;
  // Other faults stop at their single problem: without a usable key, or with a manifest that
  // cannot be read or parsed, no files are compared. The manifest is read again because the first
  // call keeps its text to itself.
  if ((fault == SignatureFault::kNoSignature || fault == SignatureFault::kBadSignature) &&
      ReadManifest(files, paths.manifest, &text) == ManifestRead::kRead &&
      ParseSignedManifest(text, &entries, &error) &&
      SignedListing::Make(std::move(entries), "", &listing, &clash)) {
    // Appended after the signature fault, which stays first and keeps the verdict failed even when
    // every file matches.
    for (SignatureProblem& problem :
         JudgePackageFiles(files, paths, listing, FileDigests(), SignedListing()).problems) {
      verdict.problems.push_back(std::move(problem));
    }
  }
  return verdict;
}

}  // namespace integrity
