#pragma once

// The JSON that refirm-pack writes: every document starts with `schema`, the
// version of the vocabulary below, and names things alike in every command.
//
//   part     "version", "boot-loader", "os-image", "apps", "signature"
//   file     a package file's path relative to the package folder, with '/'
//   kind     what a finding is, in every list of findings
//
// Writers take values that are already JSON, so objects nest.

#include <string>
#include <string_view>
#include <vector>

#include "integrity/package_keys.h"
#include "integrity/package_signature.h"

struct VersionTable;

namespace pack {
struct MarkerFact;
}

namespace pack {

// Raised whenever a field is renamed, removed or changes its meaning.
constexpr int kSchema = 1;

// A string, escaped.
std::string Json(std::string_view utf8);
// A string, or null when empty.
std::string JsonOrNull(std::string_view utf8);
// `items`, each already JSON, as an array.
std::string JsonArray(const std::vector<std::string>& items);
std::string JsonStrings(const std::vector<std::string>& texts);
inline std::string JsonBool(bool value) {
  return value ? "true" : "false";
}

class JsonObject {
 public:
  // `json` is the value, already JSON.
  JsonObject& Field(std::string_view name, const std::string& json);
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

// A version manifest's fields by name (`product`, `version`, `boot_loader`,
// `os`, `apps`, `code`, `model`, `trip_firmware`), as UTF-8 from the code
// page, an absent field as "".
std::string VersionFieldsJson(const VersionTable& table);

// A package file's path as the unit's manifests and messages carry it
// (\SD_CARD\SYSTEM\App\a.txt) in the reports' spelling (App/a.txt).
std::string PackagePath(std::string_view unit_path);

// A key given, for a document's `keys`: its name (as a signature's `key`
// gives it), where it came from, and why the unit cannot use it (empty:
// usable).
std::string KeyJson(const std::string& name, const std::string& file, std::string_view reason);
// The keys a folder of *.pem gave, as the unit loads them, each as KeyJson.
std::vector<std::string> FolderKeysJson(const std::string& folder,
                                        const integrity::TrustedKeys& keys);

// The markers present: `file`, `meaning`, `listed`.
std::string MarkersJson(const std::vector<MarkerFact>& markers);

// The problems a signature check found: `kind`, `file`, `reason`.
std::string SignatureProblemsJson(const std::vector<integrity::SignatureProblem>& problems);

}  // namespace pack
