#pragma once

// The verdict on a package's signature: SYSTEM\manifest.sha256 signed by
// one of the unit's trusted keys (SYSTEM\manifest.sha256.sig, the raw
// 64-byte Ed25519 signature over the manifest's exact bytes), every listed
// file present with its SHA-256, and every file the unit reads or installs
// listed. The unit's gate and the package tool both judge through here.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/package_keys.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "platform/file_system.h"
#include "platform/words.h"

namespace integrity {

struct SignedPackagePaths {
  std::u16string_view package;  // SYSTEM: the manifest's paths are relative to it
  std::u16string_view manifest;
  std::u16string_view signature;
  // Each directly in `package`, listed under the name the card gives it.
  std::u16string_view apps;  // every file below it, at every level, must be listed
  // Each file that must be listed when present (empty views are skipped).
  std::array<std::u16string_view, 6> files;
};

enum class SignatureFault {
  kNone,
  kNoUsableKey,   // keys are required and none can be used
  kNoManifest,    // no manifest.sha256 (an unsigned package)
  kBadManifest,   // unreadable, too large or not in the format
  kNoSignature,   // no manifest.sha256.sig
  kBadSignature,  // not 64 bytes, or no trusted key made it
  kMissing,       // a listed file is absent or no plain file
  kUnreadable,    // a listed file cannot be read whole
  kChanged,       // a listed file has another SHA-256
  kUnlisted,      // a file the unit reads or installs is not listed (or is a link)
};

// The run log's words for the check's result: kNone is "ok".
inline constexpr platform::Word<SignatureFault> kSignatureFaultWords[] = {
    {SignatureFault::kNone, "ok"},
    {SignatureFault::kNoUsableKey, "no-usable-key"},
    {SignatureFault::kNoManifest, "no-manifest"},
    {SignatureFault::kBadManifest, "bad-manifest"},
    {SignatureFault::kNoSignature, "no-signature"},
    {SignatureFault::kBadSignature, "bad-signature"},
    {SignatureFault::kMissing, "missing"},
    {SignatureFault::kUnreadable, "unreadable"},
    {SignatureFault::kChanged, "changed"},
    {SignatureFault::kUnlisted, "unlisted"},
};
inline const char* SignatureFaultName(SignatureFault fault) {
  return platform::WordOf(kSignatureFaultWords, fault);
}

struct SignatureProblem {
  SignatureFault fault = SignatureFault::kNone;
  std::string file;    // the file concerned (relative to SYSTEM, UTF-8), if any
  std::string reason;  // in words
};

struct SignatureVerdict {
  std::string key;  // the key file that verified the signature, when one did
  // Every problem found, the first deciding: the keys, the manifest and the
  // signature first (the files are judged only against a manifest that
  // parses), then the listed files in the manifest's order, then the
  // unlisted ones.
  std::vector<SignatureProblem> problems;
  bool passed() const { return problems.empty(); }
};

// Reads the manifest and its signature (and no other file of the package)
// and checks the signature against `keys` (which must be required), then
// parses the manifest into `*listing`. This is all a refusal of an unsigned,
// forged or junk package costs, whatever the package's size.
SignatureVerdict CheckManifestSignature(platform::FileSystem& files,
                                        const SignedPackagePaths& paths, const TrustedKeys& keys,
                                        SignedListing* listing);

// Judges the package's files against a listing whose signature held: one
// walk of the package folder (open folders, no path-length limit, links
// never followed) in time linear in the files and the listed lines. Files in
// `already_read` (by unit path, any case) are taken with that digest rather
// than read again. A listed file that is not on the card passes when
// `taken` lists it with the same digest: a step of an unfinished install of
// this package used it and took it off the card.
SignatureVerdict JudgePackageFiles(platform::FileSystem& files, const SignedPackagePaths& paths,
                                   const SignedListing& listing, const FileDigests& already_read,
                                   const SignedListing& taken);

// The package tool's verdict: both of the above, and where the signature
// alone fails, the files judged against the unsigned manifest as well, so
// that every problem is named at once.
SignatureVerdict JudgePackageSignature(platform::FileSystem& files, const SignedPackagePaths& paths,
                                       const TrustedKeys& keys);

}  // namespace integrity
