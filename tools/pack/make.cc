// refirm-pack make: a folder of files made into a package the unit takes,
// and the unit's verdict on the result.

#include <cstdio>

#include "app/paths.h"
#include "integrity/release_counter.h"
#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "tools/pack/commands.h"
#include "tools/pack/json.h"
#include "tools/pack/signing.h"
#include "tools/pack/verify.h"

namespace pack {

namespace {

// The bytes of version_VD4.ini for `line` (UTF-8), in the unit's code page;
// false, saying why, for a line the unit could not use as given.
bool VersionBytes(const std::string& line, const Output& io, std::string* bytes) {
  const auto refuse = [&](const std::string& why) {
    io.Complain("--version-line %s: %s; nothing written", line.c_str(), why.c_str());
    return false;
  };
  *bytes = platform::ToAnsi(platform::FromUtf8(line));
  // Converting to the code page and back must give the same text: a character that CP949 lacks
  // does not survive the trip and shows up here as a difference.
  if (platform::ToUtf8(platform::FromAnsi(*bytes)) != line) {
    return refuse("it holds a character the unit's code page (CP949) cannot hold");
  }
  if (line.find_first_of("\r\n") != std::string::npos) {
    return refuse(
        "it holds a line break, which the unit would keep in the field (the file has no line "
        "end)");
  }
  // The limit counts code page bytes, not those of the UTF-8 line: a Hangul syllable takes two
  // bytes here and three there.
  if (bytes->size() > kVersionManifestBytes) {
    return refuse("it is " + std::to_string(bytes->size()) +
                  " bytes long, and the unit reads only the first " +
                  std::to_string(kVersionManifestBytes));
  }
  // '|' separates everywhere, '_' only once five separators have passed. VD4|2.0|b1|o1|a1|X_RA_150
  // has five bars and two underscores, so seven separators and eight fields, the most allowed; an
  // underscore in the boot loader field would not count. Neither byte can be the second half of a
  // CP949 character, so the bytes can be looked at singly.
  size_t separators = 0;
  for (size_t i = 0, field = 0; i < bytes->size(); ++i) {
    const char c = (*bytes)[i];
    if (c == '|' || (field >= 5 && c == '_')) {
      ++field;
      ++separators;
    }
  }
  if (separators > 7) {
    return refuse("it has more than eight fields, and the unit drops what follows the eighth");
  }
  // The test for empty fields runs after RemoveTagSuffixes, so a field that this leaves empty is
  // refused too. Only the first five are required; code, model and TRIP may be empty or missing.
  VersionTable table = ParseVersionManifest(*bytes);
  RemoveTagSuffixes(table);
  std::string empty;
  for (size_t i = 0; i < 5; ++i) {
    if (!table.field[i].empty()) continue;
    empty += (empty.empty() ? "" : ", ") + std::string(VersionFieldWord(i));
  }
  if (!empty.empty()) {
    return refuse(
        "the unit needs the product, version, boot loader, OS and applications fields "
        "filled (PRODUCT|VERSION|BOOT|OS|APPS[|CODE[|MODEL[|TRIP]]]); empty: " +
        empty);
  }
  return true;
}

}  // namespace

// The order of the writes matters: version manifest and release counter first, then the CRC
// manifests, and the signature last, since the signed manifest lists the other files as they then
// stand. A write that fails stops the later ones. Verify then judges the result, and its status
// becomes Make's.
int Make(const MakeRequest& request, const Output& io) {
  const std::string& dir = request.dir;
  Package package(dir);
  if (!IsPackage(io, package, dir)) return kRefused;

  // Everything is checked before anything is written.
  std::string version;
  if (!request.version_line.empty()) {
    if (!VersionBytes(request.version_line, io, &version)) return kRefused;
  } else if (!package.files().Exists(paths::kPackageVersion)) {
    io.Complain(
        "%s has no version_VD4.ini: give its line with --version-line, e.g. --version-line "
        "'VD4|2.0|b1|o1|a1|X|RA2T10|150'; nothing written",
        dir.c_str());
    return kRefused;
  }
  VerifyRequest check;
  check.dir = dir;
  check.json = request.json;
  std::string private_pem;
  if (!request.key_path.empty()) {
    std::string public_pem, problem;
    if (!ReadHostFile(io, request.key_path, &private_pem)) return kRefused;
    // Deriving the public half here proves the key usable before the first write and gives Verify
    // a key to check against.
    if (!signing::PublicKeyOf(private_pem, &public_pem, &problem)) {
      io.Complain("%s: %s; nothing written", request.key_path.c_str(), problem.c_str());
      return kRefused;
    }
    // The report checks the signature as a unit trusting the key's public
    // half does.
    check.key_texts.push_back({request.key_path + " (its public half)", public_pem});
  }
  std::vector<std::string> unreadable, notes;
  // The notes gathered here are dropped: WriteCrcManifests inspects the parts again and reports
  // them itself.
  for (const integrity::GatePart& part : Parts()) {
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes);
  }
  if (!AllReadable(io, unreadable)) return kRefused;

  std::vector<std::string> lines, written;
  // In JSON mode the lines are kept, as the document at the end carries them.
  const auto print = [&] {
    if (request.json) return;
    for (const std::string& line : lines) fprintf(io.out, "%s\n", line.c_str());
    lines.clear();
  };
  bool made = true;
  if (!version.empty()) {
    made = WritePackageFile(io, package, paths::kPackageVersion, version);
    if (made) {
      written.push_back("version_VD4.ini");
      lines.push_back("wrote " + package.HostPath(paths::kPackageVersion) + " (" +
                      Count(version.size(), "byte", "bytes") + ", no line end)");
    }
  }
  if (made && request.release_counter) {
    // Beside the version manifest, outside every CRC manifest: the signed
    // manifest lists it like every file of the package.
    const std::string counter = integrity::ReleaseCounterText(*request.release_counter);
    made = WritePackageFile(io, package, paths::kPackageReleaseCounter, counter);
    if (made) {
      written.push_back("release_VD4.ini");
      lines.push_back("wrote " + package.HostPath(paths::kPackageReleaseCounter) +
                      " (release counter " + std::to_string(*request.release_counter) + ")");
    }
  }
  made = made && WriteCrcManifests(io, package, &lines, &written);
  if (made && !private_pem.empty()) {
    made = WriteSignature(io, package, private_pem, request.key_path, false, &lines, &written);
  } else if (made && package.files().Exists(paths::kPackageManifest)) {
    lines.push_back(
        "note: manifest.sha256 and its signature are left as they were, and no longer match: "
        "units with keys refuse the package; give --key to sign it again, or delete both for "
        "units without keys");
  }
  // Printed before `made` is tested, so that after a failed write the user still sees which files
  // were replaced.
  print();
  if (!made) return kRefused;

  if (!request.json) fprintf(io.out, "\n");
  std::string report;
  // The report's messages are verify's own, as when it runs alone.
  const int status = Verify(check, Output{"verify", io.out, io.err}, &report);
  // Verify hands its JSON back in `report`, so it nests in this document instead of being a second
  // one; an empty report becomes null to keep the JSON valid.
  if (request.json) {
    fprintf(io.out, "%s\n",
            JsonObject()
                .Field("schema", std::to_string(kSchema))
                .Field("command", Json("make"))
                .Field("package", Json(dir))
                .Field("written", JsonStrings(written))
                .Field("lines", JsonStrings(lines))
                .Field("verify", report.empty() ? "null" : report)
                .Field("exit_status", std::to_string(status))
                .Text()
                .c_str());
  }
  return status;
}

}  // namespace pack
