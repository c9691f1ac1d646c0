// The package's version manifest (version_VD4.ini), as any bytes on a card
// may hold it, and the version decision on what it gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/oracle.h"
#include "integrity/version_manifest.h"

namespace {

// The manifest as the unit could have written it: the fields joined by '|',
// up to the last that is not empty.
std::string Print(const VersionTable& table) {
  size_t used = 0;
  for (size_t i = 0; i < VersionTable::kFields; ++i) {
    if (!table.field[i].empty()) used = i + 1;
  }
  std::string text;
  for (size_t i = 0; i < used; ++i) {
    if (i > 0) text += '|';
    text += table.field[i];
  }
  return text;
}

bool IsDecision(int decision) {
  return decision >= version_decision::kNoInstalledProduct &&
         decision <= version_decision::kOtherProduct;
}

void Decide(const VersionTable& package, const VersionTable& installed) {
  int model_match = -1;
  const int decision = DecideVersion(package, installed, &model_match);
  Require(IsDecision(decision), "the decision is one of the five");
  const int forced = ApplyForceMarker(decision, true);
  Require(forced == version_decision::kSame || forced == version_decision::kNewer,
          "the force marker leaves only the same version asking");
  ActionForDecision(decision);
  DescribeDecision(decision);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  VersionTable table = ParseVersionManifest(text);

  for (size_t i = 0; i < VersionTable::kFields; ++i) {
    const std::string& field = table.field[i];
    Require(field.size() <= VersionTable::kMaxFieldBytes, "a field fits its buffer");
    Require(field.find('|') == std::string::npos, "no field holds a '|'");
    Require(field.find('\0') == std::string::npos, "no field holds a zero byte");
    Require(i < 5 || field.find('_') == std::string::npos, "no field after the fifth holds a '_'");
  }
  const std::string printed = Print(table);
  Require(printed.size() <= kVersionManifestBytes, "the printed manifest fits the bytes read");
  Require(ParseVersionManifest(printed).field == table.field, "parse, print, parse: the same");
  // What the unit records of a package's manifest reads as the whole did.
  const std::string_view used = UsedVersionBytes(text);
  Require(used.size() <= kVersionManifestBytes && text.substr(0, used.size()) == used,
          "the bytes recorded are the manifest's first");
  Require(ParseVersionManifest(used).field == table.field,
          "the bytes recorded read as the whole manifest");

  // A package that is what the unit holds is the same version, once the unit
  // holds a product at all.
  int model_match = -1;
  const int self = DecideVersion(table, table, &model_match);
  Require(self == (table.field[0].empty() ? version_decision::kNoInstalledProduct
                                          : version_decision::kSame),
          "a package equal to the installed version is the same version");

  static const VersionTable kInstalled = ParseVersionManifest("VD4|1.5|b1|o1|a1|X|RA2T09|7");
  PackageVersionUsable(table);
  Decide(table, kInstalled);
  Decide(kInstalled, table);
  RemoveTagSuffixes(table);
  Decide(table, kInstalled);
  return 0;
}
