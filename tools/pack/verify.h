#pragma once

// refirm-pack verify: the unit's checks of a package, run on a PC, with a
// report that names every difference. `make` ends with the same report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/pack/package.h"

namespace pack {

struct VerifyRequest {
  std::string dir;  // the package folder, absolute
  // The unit's installed version_VD4.ini (a file that does not exist stands
  // for a unit without one); empty when no version decision is asked for.
  std::string installed;
  std::vector<std::string> key_files;  // public keys, PEM
  std::string key_folder;              // a folder of *.pem, as the unit's
  // Public keys given by their text, with the names to report them by.
  struct KeyText {
    std::string name;
    std::string pem;
  };
  std::vector<KeyText> key_texts;
  // The floor of a unit with keys, to say whether it would take the
  // package's release counter; nothing: not asked.
  std::optional<uint32_t> floor;
  bool json = false;  // no text report on standard output
};

// Checks the package as the unit would and returns the exit status: 0 when
// the unit would take it (perhaps after asking), 1 when it would refuse it
// or could not install it, or when it cannot be checked at all. The text
// report goes to io.out as it is made unless `request.json`; `*document`
// receives the report as one JSON document, or stays empty when the package
// cannot be checked at all (the reason is on io.err).
int Verify(const VerifyRequest& request, const Output& io, std::string* document);

}  // namespace pack
