#pragma once

// The commands of refirm-pack, each on the absolute path of a package folder
// (the card's SYSTEM folder). Each returns the exit status; what it did goes
// to standard output, what stopped it to standard error.

#include <string>
#include <vector>

#include "tools/pack/package.h"

namespace pack {

// Writes the CRC manifests byte for byte as the unit makes them, for the
// parts the package holds, after every file checksummed proved readable.
// Says what it wrote in `*lines` (for people), the files in `*written`.
bool WriteCrcManifests(const char* command, Package& package, std::vector<std::string>* lines,
                       std::vector<std::string>* written);

// Writes manifest.sha256 and its signature by `private_pem` (the text of the
// file `key_path`). Refuses CRC manifests the unit would refuse unless
// `force`. Says what it wrote as WriteCrcManifests does.
bool WriteSignature(const char* command, Package& package, const std::string& private_pem,
                    const std::string& key_path, bool force, std::vector<std::string>* lines,
                    std::vector<std::string>* written);

int Manifests(const std::string& dir);
int Sign(const std::string& dir, const std::string& key_path, bool force);
int Keygen(const std::string& private_path, const std::string& public_path);

struct ShowRequest {
  std::string dir;
  std::string key_folder;  // empty: the signature is not checked
  std::string capacity;    // the application volume's bytes, as given; empty: not asked
  bool json = false;
};
int Show(const ShowRequest& request);

struct MakeRequest {
  std::string dir;
  std::string version_line;  // empty: version_VD4.ini stays as it is
  std::string key_path;      // empty: not signed
  bool json = false;
};
int Make(const MakeRequest& request);

}  // namespace pack
