// refirm-pack manifests: the CRC manifests, made as the unit makes them.

#include <cstdio>

#include "tools/pack/commands.h"

namespace pack {

// Goes over Parts() twice: the first pass only inspects, the second writes. When a write fails
// partway it returns false with the earlier manifests already in place, and `lines` and `written`
// name those.
bool WriteCrcManifests(const Output& io, Package& package, std::vector<std::string>* lines,
                       std::vector<std::string>* written) {
  // Every file must be readable before anything is written.
  std::vector<std::string> unreadable, notes;
  for (const integrity::GatePart& part : Parts()) {
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes);
  }
  if (!AllReadable(io, unreadable)) return false;

  for (const integrity::GatePart& part : Parts()) {
    const std::string host = package.HostPath(part.package_manifest);
    if (!package.Has(part)) {
      lines->push_back(std::string("not written: ") + part.manifest_name + " (the package has no " +
                       part.source_name + ")");
      // A manifest left over from a part the package lacks is neither deleted nor counted as
      // written.
      if (package.files().Exists(part.package_manifest)) {
        lines->push_back("  " + host + " stays as it is; the unit ignores it");
      }
      continue;
    }
    // Built from the files as they are now, so a later change to them makes the manifest out of
    // date.
    const std::string text = package.UnitManifest(part);
    if (!WritePackageFile(io, package, part.package_manifest, text)) return false;
    written->push_back(part.manifest_name);
    lines->push_back("wrote " + host + " (" + Lines(text) + ")");
    if (text.empty()) {
      lines->push_back(
          "  warning: App holds no files directly or in Kivelstone; the unit refuses a "
          "package whose application manifest is empty");
    }
  }
  for (const std::string& note : notes) lines->push_back("note: " + note);
  return true;
}

int Manifests(const std::string& dir, const Output& io) {
  Package package(dir);
  if (!IsPackage(io, package, dir)) return kRefused;
  std::vector<std::string> lines, written;
  const bool ok = WriteCrcManifests(io, package, &lines, &written);
  // Printed on failure too, so the user learns which manifests were replaced before the command
  // stopped.
  for (const std::string& line : lines) fprintf(io.out, "%s\n", line.c_str());
  return ok ? kAccepted : kRefused;
}

}  // namespace pack
