// refirm-pack show: what a package holds, in words or as JSON.

#include <cstdio>
#include <memory>
#include <optional>

#include "app/paths.h"
#include "integrity/crc32.h"
#include "integrity/package_keys.h"
#include "integrity/package_signature.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "integrity/signed_manifest.h"
#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "storage/app_volume_space.h"
#include "storage/file_tree.h"
#include "tools/pack/commands.h"
#include "tools/pack/json.h"

namespace pack {

namespace {

// A file of the package: its size and checksums, read once.
struct FileFacts {
  std::string file;  // relative to the package folder, with '/'
  bool readable = false;
  uint64_t bytes = 0;
  uint32_t crc = 0;
  std::string sha256;
};

// The name is filled in before the file is touched, so a file that fails to open is still named in
// the report. When the size can be read but the checksums cannot, bytes holds a value while
// readable stays false, so callers test readable before they use the numbers.
FileFacts Facts(Package& package, std::u16string_view unit_path) {
  FileFacts facts;
  facts.file = integrity::ListedPath(paths::kPackage, unit_path);
  std::unique_ptr<platform::File> file;
  if (package.files().Open(unit_path, platform::OpenMode::kRead, &file) != platform::Error::kOk ||
      file->Size(&facts.bytes) != platform::Error::kOk) {
    return facts;
  }
  // The size is all this handle was for; it is closed before Crc32OfFile opens the same path for
  // its own pass over the contents.
  file.reset();
  integrity::FileDigests digests;
  // One path must give exactly one digest. The size test runs last and guards the begin() below,
  // which would be undefined on an empty map.
  facts.readable =
      Crc32OfFile(package.files(), unit_path, &facts.crc, &digests) == 0 && digests.size() == 1;
  if (facts.readable) facts.sha256 = integrity::HexDigest(digests.begin()->second);
  return facts;
}

std::string CrcText(uint32_t crc) {
  char text[16];
  // The text is two characters of prefix, eight hex digits and the closing zero, 11 bytes of the
  // 16. Small values are padded: 0x1A2B becomes 0x00001A2B.
  snprintf(text, sizeof text, "0x%08X", crc);
  return text;
}

std::string FactsText(const FileFacts& facts) {
  if (!facts.readable) return facts.file + ", cannot be read";
  return facts.file + ", " + std::to_string(facts.bytes) + " bytes, CRC-32 " + CrcText(facts.crc) +
         ", SHA-256 " + facts.sha256;
}

// Field takes a value that is already JSON, so strings pass through Json() while numbers and null
// go in as they are. An unreadable file gives null for its size and CRC rather than zeros that
// could pass for real values.
std::string FactsJson(const FileFacts& facts) {
  return JsonObject()
      .Field("file", Json(facts.file))
      .Field("readable", JsonBool(facts.readable))
      .Field("bytes", facts.readable ? std::to_string(facts.bytes) : "null")
      .Field("crc32", facts.readable ? Json(CrcText(facts.crc)) : "null")
      .Field("sha256", JsonOrNull(facts.sha256))
      .Text();
}

// The report: lines for people, printed unless JSON is asked for, and the
// document's fields.
class Shown {
 public:
  Shown(bool json, FILE* out) : json_(json), out_(out) {}
  // In JSON mode the line is dropped, not kept. Whatever a JSON reader needs must therefore also
  // go into document, which the Show functions fill in both modes.
  void Say(const std::string& line) {
    if (!json_) fprintf(out_, "%s\n", line.c_str());
  }
  JsonObject document;

 private:
  bool json_;
  FILE* out_;
};

// The three flags overlap, so their order matters: an oversized file whose text was dropped also
// counts as not read, and would be called missing if too_large were not tested first.
void ShowVersion(const VersionTable& table, bool read, bool too_large, Shown& shown) {
  const bool usable = PackageVersionUsable(table);
  if (too_large) {
    shown.Say("version_VD4.ini: too large (more than " + std::to_string(kMaxVersionFileBytes) +
              " bytes); the unit refuses the package");
  } else if (!read) {
    shown.Say("version_VD4.ini: missing or empty; the unit refuses the package");
  } else if (!usable) {
    shown.Say(
        "version_VD4.ini: unusable (the product, version, boot loader, OS and applications "
        "fields must all be filled): " +
        DescribeVersion(table));
  } else {
    shown.Say("version_VD4.ini: " + DescribeVersion(table));
  }
  // The fields are given whenever there was text, even for an unusable table, so a reader of the
  // JSON can see which field is empty. Without text they are null and usable still has its value.
  shown.document.Field("version", JsonObject()
                                      .Field("file", Json("version_VD4.ini"))
                                      .Field("usable", JsonBool(usable))
                                      .Field("fields", read ? VersionFieldsJson(table) : "null")
                                      .Text());
}

void ShowImages(Package& package, Shown& shown) {
  std::vector<std::string> images;
  for (const integrity::GatePart& part : Parts()) {
    // The applications are a folder, not one image with one checksum; ShowApps reports them.
    if (part.apps) continue;
    // The boot loader is known by its manifest path, and whatever other part reaches this line is
    // called the OS image. A further part that is not an application would get that label too.
    const char* what = part.package_manifest == paths::kPackageCrcNor ? "boot loader" : "OS image";
    if (!package.Has(part)) {
      shown.Say(std::string(what) + ": none");
      // An absent image has a line in the text but no element in the JSON array, so readers must
      // find an image by its part name and not by its position.
      continue;
    }
    const FileFacts facts = Facts(package, part.source);
    shown.Say(std::string(what) + ": " + FactsText(facts));
    images.push_back(
        JsonObject().Field("part", Json(part.name)).Field("image", FactsJson(facts)).Text());
  }
  shown.document.Field("images", JsonArray(images));
}

void ShowApps(Package& package, const VersionTable& table, std::optional<uint64_t> capacity,
              Shown& shown) {
  // Without the folder there is nothing to measure, so capacity is null as well, even when a
  // capacity was given. Both fields are still written, which keeps the document's set of names the
  // same on each path.
  if (!package.files().Exists(paths::kPackageApps)) {
    shown.Say("applications: none (no App folder)");
    shown.document.Field("apps", "null").Field("capacity", "null");
    return;
  }
  uint32_t count = 0;
  uint64_t bytes = 0;
  storage::CountFiles(package.files(), paths::kPackageApps, &count, &bytes);
  shown.Say("applications: " + Count(count, "file", "files") + ", " + std::to_string(bytes) +
            " bytes in App, at every level");

  std::string trip = "null";
  if (package.files().Exists(paths::kPackageTripFirmware)) {
    const FileFacts facts = Facts(package, paths::kPackageTripFirmware);
    // Fields 7 and 6 hold the TRIP firmware's version and its model as bytes of the ANSI code
    // page. They go through UTF-16 to UTF-8, since both the terminal text and the JSON are written
    // in UTF-8.
    const std::string version = platform::ToUtf8(platform::FromAnsi(table.field[7]));
    const std::string model = platform::ToUtf8(platform::FromAnsi(table.field[6]));
    shown.Say("  TRIP firmware: " + FactsText(facts));
    // An empty version and an empty model mean different things here: the first is reported as not
    // given, the second as fitting any board.
    shown.Say(version.empty()
                  ? "  its version: not given (the TRIP firmware field of version_VD4.ini is "
                    "empty)"
                  : "  its version: " + version + " (from version_VD4.ini), for the model " +
                        (model.empty() ? "of any board" : model));
    trip = JsonObject()
               .Field("firmware", FactsJson(facts))
               .Field("version", JsonOrNull(version))
               .Field("model", JsonOrNull(model))
               .Text();
  } else {
    shown.Say("  TRIP firmware: none");
  }
  shown.document.Field("apps", JsonObject()
                                   .Field("files", std::to_string(count))
                                   .Field("bytes", std::to_string(bytes))
                                   .Field("trip", trip)
                                   .Text());
  // The capacity is optional on the command line; without it the applications are counted but not
  // judged.
  if (!capacity) {
    shown.document.Field("capacity", "null");
    return;
  }
  // The unit reckons in whole MiB and keeps one spare.
  const uint64_t need_mib = (bytes >> 20) + 1;
  // The shift drops the part of a MiB and the added one covers it: 5,500,000 bytes give 5 + 1 = 6
  // MiB, and exactly 1 MiB gives 2. The printed need is for the reader, while the verdict comes
  // from HasRoomFor, which takes the room in MiB but the applications in bytes. After the shift
  // the capacity has at most 44 bits, so the cast to a signed type cannot overflow.
  const bool fits = storage::HasRoomFor(static_cast<int64_t>(*capacity >> 20), bytes);
  shown.Say("capacity: the applications need " + std::to_string(need_mib) +
            " MiB (their whole MiB and one to spare); a volume of " + std::to_string(*capacity) +
            " bytes holds " + std::to_string(*capacity >> 20) +
            " MiB: " + (fits ? "they fit" : "they do not fit, and the unit refuses the package"));
  shown.document.Field("capacity", JsonObject()
                                       .Field("bytes", std::to_string(*capacity))
                                       .Field("need_mib", std::to_string(need_mib))
                                       .Field("fits", JsonBool(fits))
                                       .Text());
}

void ShowMarkers(Package& package, const std::optional<integrity::SignedListing>& listing,
                 Shown& shown) {
  // Markers takes a pointer where null stands for no listing, so the optional is turned into one
  // here. The pointer refers to the caller's listing, which outlives the call.
  const std::vector<MarkerFact> markers = Markers(package, listing ? &*listing : nullptr);
  for (const MarkerFact& marker : markers) {
    std::string line = "marker " + marker.file + ": " + marker.meaning;
    // Whether a marker is listed has a meaning only beside a signed manifest. The test is for the
    // file and not for a parsed listing, so the note also appears when the manifest is there but
    // does not parse.
    if (package.files().Exists(paths::kPackageManifest)) line += ListedNote(marker);
    shown.Say(line);
  }
  if (markers.empty()) shown.Say("markers: none");
  shown.document.Field("markers", MarkersJson(markers));
}

void ShowCounter(Package& package, const std::optional<integrity::SignedListing>& listing,
                 Shown& shown) {
  const CounterFact fact = ReleaseCounterOf(package, listing ? &*listing : nullptr);
  std::string line = CounterText(fact);
  // This is a remark about units that hold keys and does not change the exit status, which for
  // show does not depend on what a unit would do.
  if (!fact.CountsWithKeys()) line += "; units with keys refuse the package";
  shown.Say(line);
  shown.document.Field("release_counter", CounterJson(fact).Text());
}

// The signature: checked against the keys of `key_folder` as the unit
// checks it, or only described without keys.
void ShowSignature(Package& package, const std::string& key_folder,
                   const std::optional<integrity::SignedListing>& listing, Shown& shown) {
  // The presence of the file and the parsed listing are two facts. A file that is present without
  // a listing is the bad-manifest case below, which would look unsigned if the listing alone were
  // tested.
  const bool present = package.files().Exists(paths::kPackageManifest);
  JsonObject signature;
  if (key_folder.empty()) {
    // The order of the tests matters here and in the message below: the listing is dereferenced
    // for its count in just the branch where it exists.
    const char* result = !present ? "unsigned" : listing ? "not-checked" : "bad-manifest";
    shown.Say(!present  ? "signature: none (no manifest.sha256): units with keys refuse the package"
              : listing ? "signature: manifest.sha256 lists " +
                              Count(listing->entries().size(), "file", "files") +
                              "; not checked (give --keys FOLDER to check it)"
                        : "signature: manifest.sha256 is there but does not parse: units with keys "
                          "refuse the package");
    // Both values are JSON already, so they are not passed through Json(), which would turn them
    // into the strings "null" and "[]".
    signature.Field("result", Json(result)).Field("key", "null").Field("problems", "[]");
    shown.document.Field("keys", "[]").Field("signature", signature.Text());
    return;
  }
  package.MountKeys(key_folder);
  // The keys are read through the package's own file system at the unit's key path, so the folder
  // has to be mounted there first. This way the host folder goes through the same loader as the
  // unit's.
  const integrity::TrustedKeys keys =
      integrity::LoadTrustedKeys(package.files(), paths::kPackageKeys);
  shown.document.Field("keys", JsonArray(FolderKeysJson(key_folder, keys)));
  // An empty folder asks for no signature, so judging one would report a failure that such a unit
  // does not have. The result is the same not-checked as without keys, but the keys field has been
  // written already.
  if (!keys.required) {
    shown.Say("signature: " + key_folder +
              " is empty, and a unit with this folder checks no signature");
    signature.Field("result", Json("not-checked")).Field("key", "null").Field("problems", "[]");
    shown.document.Field("signature", signature.Text());
    return;
  }
  const integrity::SignatureVerdict verdict =
      integrity::JudgePackageSignature(package.files(), paths::kSignedPaths, keys);
  if (verdict.passed()) {
    shown.Say("signature: passes, signed by " + verdict.key);
  } else {
    // A verdict can name a key and still fail: the signature verified with that key, but something
    // else about the package does not hold. The problems listed below say what.
    shown.Say(verdict.key.empty() ? "signature: fails; units with these keys refuse the package"
                                  : "signature: signed by " + verdict.key +
                                        ", but fails; units with these keys refuse the package");
    for (const integrity::SignatureProblem& problem : verdict.problems) {
      shown.Say(std::string("  ") + integrity::SignatureFaultName(problem.fault) + ": " +
                problem.file + ": " + problem.reason);
    }
  }
  signature.Field("result", Json(verdict.passed() ? "passes" : "fails"))
      .Field("key", JsonOrNull(verdict.key))
      .Field("problems", SignatureProblemsJson(verdict.problems));
  shown.document.Field("signature", signature.Text());
}

// BYTES as decimal digits; nothing when it is not.
std::optional<uint64_t> ParseCapacity(const std::string& text) {
  // Nineteen digits are at most 9,999,999,999,999,999,999, which is below 2 to the 64th, so the
  // loop cannot overflow. Leading zeros count towards the limit, and a sign, a space or a unit
  // suffix makes the text invalid.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each digit moves the earlier ones up one place: "409" goes 4, 40, 409.
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

// The exit status says whether the package could be described, not whether a unit would take it: a
// package with a bad signature or an unusable version still ends in kAccepted. A wrong capacity is
// a usage error and is found before the package is opened.
int Show(const ShowRequest& request, const Output& io) {
  std::optional<uint64_t> capacity;
  if (!request.capacity.empty()) {
    capacity = ParseCapacity(request.capacity);
    if (!capacity) {
      io.Complain("--capacity needs a number of bytes, not %s", request.capacity.c_str());
      return platform::kExitUsage;
    }
  }
  Package package(request.dir);
  if (!IsPackage(io, package, request.dir)) return kRefused;

  Shown shown(request.json, io.out);
  shown.document.Field("schema", std::to_string(kSchema))
      .Field("command", Json("show"))
      .Field("package", Json(request.dir));
  shown.Say("package " + request.dir);

  std::string text;
  platform::Error error = platform::Error::kOk;
  const integrity::ManifestRead read =
      ReadVersionManifest(package.files(), paths::kPackageVersion, &text, &error);
  // Only a file that is there but cannot be read stops the report. A missing or oversized one goes
  // on, and ShowVersion says what the unit makes of it.
  if (read == integrity::ManifestRead::kUnreadable) {
    io.Complain("cannot read %s (%s)", package.HostPath(paths::kPackageVersion).c_str(),
                platform::ErrorName(error));
    return kRefused;
  }
  VersionTable table = ParseVersionManifest(text);
  // The suffixes come off before the table is used, since ShowVersion and ShowApps both print
  // fields from it and must show the same values.
  RemoveTagSuffixes(table);
  ShowVersion(table, !text.empty(), read == integrity::ManifestRead::kTooLarge, shown);
  ShowImages(package, shown);
  ShowApps(package, table, capacity, shown);
  // The listing is parsed once and lent to the next three steps, so the markers, the counter and
  // the signature are described from the same reading.
  const std::optional<integrity::SignedListing> listing = SignedListingOf(package);
  ShowMarkers(package, listing, shown);
  ShowCounter(package, listing, shown);
  ShowSignature(package, request.key_folder, listing, shown);
  // The document goes out in one piece at the end because the steps above each add fields to it;
  // an early return leaves no half-written JSON behind.
  if (request.json) fprintf(io.out, "%s\n", shown.document.Text().c_str());
  return kAccepted;
}

}  // namespace pack
