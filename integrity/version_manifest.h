#pragma once

#include <array>
#include <string>
#include <string_view>

#include "integrity/crc_gate.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/words.h"

// The one-line version manifest of a package ("version_VD4.ini"): up to eight
// fields. "|" separates fields everywhere, "_" only from the end of field 4
// on. Only the first 100 bytes count, the text ends at a zero byte, and
// every other byte (CR and LF too) belongs to its field.
struct VersionTable {
  static constexpr size_t kFields = 8;
  static constexpr size_t kMaxFieldBytes = 99;  // a field's buffer keeps its terminator
  std::array<std::string, kFields> field;
};

constexpr size_t kVersionManifestBytes = 100;

// A version manifest larger than this is no line of a package: it is read
// as a manifest that cannot be read.
constexpr size_t kMaxVersionFileBytes = 4096;

// The bytes of a manifest's text that count: the first 100, ended at a zero
// byte. The decision reads no other, and the unit records these alone.
std::string_view UsedVersionBytes(std::string_view text);

// Splits the bytes of `text` (the whole file as read) that count.
VersionTable ParseVersionManifest(std::string_view text);

// Removes every "_TPEG" and "_RAT" from field 0 ("_TPEG" tested first).
void RemoveTagSuffixes(VersionTable& table);

// True when fields 0 to 4 of the package's table are all non-empty.
bool PackageVersionUsable(const VersionTable& package);

// Reads the whole manifest at `path` into `*text`. One that is missing,
// cannot be read or holds more than kMaxVersionFileBytes leaves `*text`
// empty; `*error` (when given) receives the host layer's error.
integrity::ManifestRead ReadVersionManifest(platform::FileSystem& files, std::u16string_view path,
                                            std::string* text, platform::Error* error = nullptr);

// The results of the version decision.
namespace version_decision {
inline constexpr int kNoInstalledProduct = -2;  // no installed product tag
inline constexpr int kOlder = -1;
inline constexpr int kSame = 0;
inline constexpr int kNewer = 1;  // also crossed tags and compatible model codes
inline constexpr int kOtherProduct = 2;
}  // namespace version_decision

// The version decision: -2 no installed product tag, 1 newer (or crossed
// tags "VD4"/"VD4UP", or a compatible pair of model codes), 0 same version,
// -1 older, 2 another product. Sets `*model_match` once the product tags
// agree (the model codes are then compared) and leaves it alone otherwise.
int DecideVersion(const VersionTable& package, const VersionTable& installed, int* model_match);

// The force marker accepts an older or another product's package, but a
// package of the same version still asks: every decision but kSame becomes
// kNewer when `forced`.
int ApplyForceMarker(int decision, bool forced);

// What the unit does after a decision (the force marker applied).
enum class VersionAction { kGoOn, kAskSame, kAskOlder, kRefuse };
VersionAction ActionForDecision(int decision);

// The decision in words, for people.
const char* DescribeDecision(int decision);

// The names of a decision and of what the unit does after it, for reports
// and the run log.
inline constexpr platform::Word<int> kDecisionWords[] = {
    {version_decision::kNoInstalledProduct, "no-installed-version"},
    {version_decision::kNewer, "newer"},
    {version_decision::kSame, "same"},
    {version_decision::kOlder, "older"},
    {version_decision::kOtherProduct, "other-product"},
};
inline constexpr platform::Word<VersionAction> kActionWords[] = {
    {VersionAction::kGoOn, "go-on"},
    {VersionAction::kAskSame, "ask-same"},
    {VersionAction::kAskOlder, "ask-older"},
    {VersionAction::kRefuse, "refuse"},
};
inline const char* DecisionName(int decision) {
  return platform::WordOf(kDecisionWords, decision);
}
inline const char* ActionName(VersionAction action) {
  return platform::WordOf(kActionWords, action);
}
