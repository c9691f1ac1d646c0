#pragma once

// The commands of refirm-pack, each on the absolute path of a package folder
// (the card's SYSTEM folder). Each returns the exit status; what it did goes
// to the Output's `out`, what stopped it to its `err`. The program and the
// tests run them alike: Run takes what the command line asks for.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack/package.h"

namespace pack {

// Writes the CRC manifests byte for byte as the unit makes them, for the
// parts the package holds, after every file checksummed proved readable.
// Says what it wrote in `*lines` (for people), the files in `*written`.
bool WriteCrcManifests(const Output& io, Package& package, std::vector<std::string>* lines,
                       std::vector<std::string>* written);

// Writes manifest.sha256 and its signature by `private_pem` (the text of the
// file `key_path`). Refuses CRC manifests the unit would refuse unless
// `force`. Says what it wrote as WriteCrcManifests does.
bool WriteSignature(const Output& io, Package& package, const std::string& private_pem,
                    const std::string& key_path, bool force, std::vector<std::string>* lines,
                    std::vector<std::string>* written);

int Manifests(const std::string& dir, const Output& io);
int Sign(const std::string& dir, const std::string& key_path, bool force, const Output& io);
int Keygen(const std::string& private_path, const std::string& public_path, const Output& io);

struct ShowRequest {
  std::string dir;
  std::string key_folder;  // empty: the signature is not checked
  std::string capacity;    // the application volume's bytes, as given; empty: not asked
  bool json = false;
};
int Show(const ShowRequest& request, const Output& io);

struct MakeRequest {
  std::string dir;
  std::string version_line;                 // empty: version_VD4.ini stays as it is
  std::string key_path;                     // empty: not signed
  std::optional<uint32_t> release_counter;  // nothing: release_VD4.ini stays as it is
  bool json = false;
};
int Make(const MakeRequest& request, const Output& io);

// What a command line asks for.
struct Request {
  // "make", "show", "verify", "manifests", "sign", "keygen" or "report"
  std::string command;
  std::vector<std::string> operands;
  std::string installed;
  std::vector<std::string> keys;
  std::string key_folder;
  std::string version_line;
  std::string capacity;
  std::string release_counter;  // as given; checked by ReadCommandLine
  std::string floor;            // as given; checked by ReadCommandLine
  std::string screens;
  std::string output;
  bool json = false;
  bool force = false;
};

// Reads refirm-pack's command line (argv[0] is the program) into *r: -1
// when it asks for a command, else the exit status once the help, the
// version or the usage error is printed on standard output or error.
int ReadCommandLine(int argc, char** argv, Request* r);

// Runs the command *r asks for: its report goes to `out`, what stopped it
// to `err`. Returns the exit status.
int Run(const Request& r, FILE* out, FILE* err);

}  // namespace pack
