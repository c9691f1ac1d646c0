#pragma once

#include <array>
#include <string>
#include <string_view>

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

// Splits the first 100 bytes of `text` (the whole file as read).
VersionTable ParseVersionManifest(std::string_view text);

// Removes every "_TPEG" and "_RAT" from field 0 ("_TPEG" tested first).
void RemoveTagSuffixes(VersionTable& table);

// True when fields 0 to 4 of the package's table are all non-empty.
bool PackageVersionUsable(const VersionTable& package);

// The version decision: -2 no installed product tag, 1 newer (or crossed
// tags "VD4"/"VD4UP", or a compatible pair of model codes), 0 same version,
// -1 older, 2 another product. Sets `*model_match` where the decision gets
// that far (steps 4 and 5) and leaves it alone otherwise.
int DecideVersion(const VersionTable& package, const VersionTable& installed, int* model_match);

// The decision in words, for people.
const char* DescribeDecision(int decision);
