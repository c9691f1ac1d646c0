#include "integrity/version_manifest.h"

#include <utility>

namespace {

// DecideVersion tries each pair in both directions, so one order is enough here. An empty string
// stands for a manifest whose field 6 is empty.
constexpr std::pair<std::string_view, std::string_view> kCompatibleModels[] = {
    {"RA2T09", "RA3T09"}, {"RA2T09", ""},     {"RA3T09", ""},       {"RA1T", "RA1T10"},
    {"RB2T", "RB2T10"},   {"RA2T", "RA2T10"}, {"RB2T09", "RB2T10"}, {"LC4DT09", "LC4DT10"},
};

}  // namespace

std::string_view UsedVersionBytes(std::string_view text) {
  text = text.substr(0, kVersionManifestBytes);
  return text.substr(0, text.find('\0'));
}

VersionTable ParseVersionManifest(std::string_view text) {
  VersionTable table;
  size_t f = 0;
  for (const char c : UsedVersionBytes(text)) {
    if (c == '|' || (f >= 5 && c == '_')) {
      ++f;
    } else if (f < VersionTable::kFields && table.field[f].size() < VersionTable::kMaxFieldBytes) {
      table.field[f] += c;  // a field of 100 bytes keeps its first 99
    }
  }
  return table;
}

void RemoveTagSuffixes(VersionTable& table) {
  const std::string tag = std::move(table.field[0]);
  std::string kept;
  // One pass from left to right: "VD4_TPEG_RAT" becomes "VD4". Text joined by a removal is not
  // examined again. Near the end compare sees fewer characters, which simply do not match.
  for (size_t i = 0; i < tag.size();) {
    if (tag.compare(i, 5, "_TPEG") == 0) {
      i += 5;
    } else if (tag.compare(i, 4, "_RAT") == 0) {
      i += 4;
    } else {
      kept += tag[i++];
    }
  }
  table.field[0] = std::move(kept);
}

bool PackageVersionUsable(const VersionTable& package) {
  for (size_t i = 0; i < 5; ++i) {
    if (package.field[i].empty()) return false;
  }
  return true;
}

integrity::ManifestRead ReadVersionManifest(platform::FileSystem& files, std::u16string_view path,
                                            std::string* text, platform::Error* error) {
  const integrity::ManifestRead read =
      integrity::ReadManifest(files, path, text, error, kMaxVersionFileBytes);
  if (read != integrity::ManifestRead::kRead) text->clear();
  return read;
}

int DecideVersion(const VersionTable& package, const VersionTable& installed, int* model_match) {
  const auto& p = package.field;
  const auto& i = installed.field;
  using namespace version_decision;
  // The order of these tests matters: the crossed tags differ, so they must be accepted before the
  // inequality test refuses them. All three returns leave `*model_match` as it was.
  if (i[0].empty()) return kNoInstalledProduct;
  if ((p[0] == "VD4" && i[0] == "VD4UP") || (p[0] == "VD4UP" && i[0] == "VD4")) return kNewer;
  if (p[0] != i[0]) return kOtherProduct;
  *model_match = 1;
  if (p[6] != i[6]) {
    *model_match = 0;
    // A compatible pair returns at once, so neither field 5 nor the version in field 1 is
    // compared: such a package counts as newer even when its version is lower.
    for (const auto& [one, other] : kCompatibleModels) {
      if ((p[6] == one && i[6] == other) || (p[6] == other && i[6] == one)) {
        *model_match = 1;
        return kNewer;
      }
    }
  }
  if (*model_match == 0) return kOtherProduct;
  // The presence test is on the installed manifest's field 6, not its field 5.
  if (!p[5].empty() && !i[6].empty() && p[5] != i[5]) return kOtherProduct;
  // Compares bytes, not numbers: "0900" is below "1000", but "10" is below "9".
  const int order = p[1].compare(i[1]);
  return order == 0 ? kSame : (order > 0 ? kNewer : kOlder);
}

int ApplyForceMarker(int decision, bool forced) {
  // With the marker, kOlder (-1) and kOtherProduct (2) both become kNewer (1), while kSame (0)
  // stays and still leads to a question.
  return forced && decision != version_decision::kSame ? version_decision::kNewer : decision;
}

VersionAction ActionForDecision(int decision) {
  switch (decision) {
    case version_decision::kOlder:
      return VersionAction::kAskOlder;
    case version_decision::kSame:
      return VersionAction::kAskSame;
    case version_decision::kOtherProduct:
      return VersionAction::kRefuse;
    // Takes kNewer and kNoInstalledProduct, and also any value outside the named decisions.
    default:
      return VersionAction::kGoOn;
  }
}

const char* DescribeDecision(int decision) {
  switch (decision) {
    case version_decision::kNoInstalledProduct:
      return "no installed version: the package is taken without a question";
    case version_decision::kNewer:
      return "newer package (or a compatible product): taken without a question";
    case version_decision::kSame:
      return "same version: the unit asks whether to upgrade anyway";
    case version_decision::kOlder:
      return "older package: the unit asks whether to downgrade";
    case version_decision::kOtherProduct:
      return "another product: the unit refuses the package";
    default:
      return "unknown decision";
  }
}
