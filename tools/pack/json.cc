/*
 * Turns strings, lists and the tool's findings into JSON text by plain concatenation. Json escapes
 * one string, while JsonObject and JsonArray join values that are already JSON, so a finished
 * object can be an item or a field of another. The larger writers are built on these and keep no
 * state between calls. A raw string passed where JSON is expected would go in unquoted and break
 * the document.
 */
#include "tools/pack/json.h"

#include <algorithm>

#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/json_string.h"
#include "platform/text.h"
#include "tools/pack/package.h"

namespace pack {

std::string Json(std::string_view utf8) {
  std::string out;
  platform::AppendJsonString(out, utf8);
  return out;
}

std::string JsonOrNull(std::string_view utf8) {
  return utf8.empty() ? "null" : Json(utf8);
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(Json(text));
  return JsonArray(items);
}

// `text_` starts as "{", so a length above one means a field is already there and a comma is due:
// a as 1, then b as null, give {"a":1,"b":null until Text adds the brace. Duplicate names are not
// noticed.
JsonObject& JsonObject::Field(std::string_view name, const std::string& json) {
  if (text_.size() > 1) text_ += ',';
  platform::AppendJsonString(text_, name);
  text_ += ':';
  text_ += json;
  return *this;
}

std::string VersionFieldsJson(const VersionTable& table) {
  // The names pair with table.field by index, so their order must follow the manifest's field
  // order.
  static constexpr const char* kNames[VersionTable::kFields] = {
      "product", "version", "boot_loader", "os", "apps", "code", "model", "trip_firmware"};
  JsonObject fields;
  for (size_t i = 0; i < VersionTable::kFields; ++i) {
    fields.Field(kNames[i], Json(platform::ToUtf8(platform::FromAnsi(table.field[i]))));
  }
  return fields.Text();
}

std::string PackagePath(std::string_view unit_path) {
  constexpr std::string_view kSystem = "\\SD_CARD\\SYSTEM\\";
  // A path outside SYSTEM comes back unchanged, backslashes included.
  if (!unit_path.starts_with(kSystem)) return std::string(unit_path);
  std::string path(unit_path.substr(kSystem.size()));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string KeyJson(const std::string& name, const std::string& file, std::string_view reason) {
  return JsonObject()
      .Field("name", Json(name))
      .Field("file", Json(file))
      .Field("usable", JsonBool(reason.empty()))
      .Field("reason", JsonOrNull(reason))
      .Text();
}

std::vector<std::string> FolderKeysJson(const std::string& folder,
                                        const integrity::TrustedKeys& keys) {
  std::vector<std::string> items;
  for (const integrity::TrustedKey& key : keys.keys) {
    items.push_back(KeyJson(key.file, folder + "/" + key.file, ""));
  }
  // At most one unusable file is told, after the usable keys. KeyJson derives `usable` from the
  // reason being empty, so unusable_reason has to say something here.
  if (!keys.unusable_file.empty()) {
    items.push_back(
        KeyJson(keys.unusable_file, folder + "/" + keys.unusable_file, keys.unusable_reason));
  }
  return items;
}

std::string MarkersJson(const std::vector<MarkerFact>& markers) {
  std::vector<std::string> items;
  items.reserve(markers.size());
  for (const MarkerFact& marker : markers) {
    items.push_back(JsonObject()
                        .Field("file", Json(marker.file))
                        .Field("meaning", Json(marker.meaning))
                        .Field("listed", JsonBool(marker.listed))
                        .Text());
  }
  return JsonArray(items);
}

std::string SignatureProblemsJson(const std::vector<integrity::SignatureProblem>& problems) {
  std::vector<std::string> items;
  items.reserve(problems.size());
  for (const integrity::SignatureProblem& problem : problems) {
    items.push_back(JsonObject()
                        .Field("kind", Json(integrity::SignatureFaultName(problem.fault)))
                        .Field("file", JsonOrNull(problem.file))
                        .Field("reason", Json(problem.reason))
                        .Text());
  }
  return JsonArray(items);
}

}  // namespace pack
