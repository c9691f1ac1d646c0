#include "integrity/crc_difference.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/codepage.h"
#include "platform/text.h"

namespace integrity {
namespace {

struct ParsedLine {
  std::string_view path;  // manifest bytes
  std::string_view crc;   // the eight characters after "0x"; empty when the line has none
  bool cr_alone = true;
  bool empty = false;
};

// The line of a manifest that starts at `*start`, ended by CR, LF, CR LF or
// the end of the text; `*start` moves to the next line.
ParsedLine LineAt(std::string_view manifest, size_t* start) {
  size_t end = manifest.find_first_of("\r\n", *start);
  if (end == std::string_view::npos) end = manifest.size();
  const std::string_view text = manifest.substr(*start, end - *start);
  ParsedLine line;
  line.empty = text.empty();
  line.cr_alone = manifest.compare(end, 1, "\r") == 0 && manifest.compare(end, 2, "\r\n") != 0;
  *start = end + (manifest.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  if (text.size() >= 10 && text.substr(0, 2) == "0x") {
    line.crc = text.substr(2, 8);
    line.path = text.substr(10);
  } else {
    line.path = text;
  }
  return line;
}

// Calls `each(line, start)` for every line of a manifest.
template <typename Each>
void ForEachLine(std::string_view manifest, Each each) {
  size_t next = 0;
  while (next < manifest.size()) {
    const size_t start = next;
    each(LineAt(manifest, &next), start);
  }
}

// A checksum as compared: its eight characters, hex digits in lower case.
struct CrcKey {
  bool present = false;
  uint64_t digits = 0;
  bool operator==(const CrcKey&) const = default;
};

CrcKey KeyOf(std::string_view crc) {
  CrcKey key;
  key.present = !crc.empty();
  for (const char c : crc) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    key.digits = key.digits << 8 | static_cast<unsigned char>(lower);
  }
  return key;
}

// A path with a checksum, for pairing lines that agree on both.
struct LineKey {
  std::string_view path;
  CrcKey crc;
  bool operator==(const LineKey&) const = default;
};

struct LineKeyHash {
  size_t operator()(const LineKey& key) const {
    return std::hash<std::string_view>()(key.path) ^
           std::hash<uint64_t>()(key.crc.digits * 2 + (key.crc.present ? 1 : 0));
  }
};

// The package's lines that may pair with a unit line, in the package's
// order, and the first of them that may still be free.
struct Candidates {
  std::vector<size_t> lines;
  size_t next = 0;
};

std::string Crc(std::string_view digits) {
  return digits.empty() ? std::string() : "0x" + ShownManifestText(digits);
}

// A path longer than any the unit can list is shown by its start.
constexpr size_t kShownPathBytes = 1024;

std::string ShownPath(std::string_view path) {
  if (path.size() <= kShownPathBytes) return ShownManifestText(path);
  return ShownManifestText(path.substr(0, kShownPathBytes)) + "... (" +
         std::to_string(path.size()) + " bytes)";
}

CrcDifference Difference(CrcDifferenceKind kind, const ParsedLine* unit,
                         const ParsedLine* package) {
  CrcDifference difference;
  difference.kind = kind;
  difference.file = ShownPath(unit != nullptr ? unit->path : package->path);
  if (unit != nullptr) difference.unit_crc = Crc(unit->crc);
  if (package != nullptr) difference.package_crc = Crc(package->crc);
  return difference;
}

}  // namespace

size_t ManifestComparison::LeftOut() const {
  size_t count = 0;
  for (const size_t n : left_out) count += n;
  return count;
}

void ManifestComparison::ListAtMost(size_t max) {
  for (size_t i = max; i < files.size(); ++i) ++left_out[static_cast<size_t>(files[i].kind)];
  if (files.size() > max) files.resize(max);
}

ManifestComparison CompareManifests(std::string_view unit_made, std::string_view package,
                                    size_t max_files) {
  ManifestComparison out;
  if (unit_made == package) return out;
  if (package.empty()) {
    out.faults.push_back(ManifestFault::kPackageEmpty);
    return out;
  }
  if (unit_made.empty()) {
    out.faults.push_back(ManifestFault::kUnitEmpty);
    return out;
  }
  auto add = [&](CrcDifferenceKind kind, const ParsedLine* unit, const ParsedLine* theirs) {
    if (out.files.size() < max_files) {
      out.files.push_back(Difference(kind, unit, theirs));
    } else {
      ++out.left_out[static_cast<size_t>(kind)];
    }
  };

  std::vector<ParsedLine> mine;
  ForEachLine(unit_made, [&](const ParsedLine& line, size_t) { mine.push_back(line); });
  std::unordered_map<std::string_view, Candidates> by_path;
  std::unordered_map<LineKey, Candidates, LineKeyHash> by_line;
  for (const ParsedLine& line : mine) {
    by_path.try_emplace(line.path);
    by_line.try_emplace(LineKey{line.path, KeyOf(line.crc)});
  }

  // Only the package's lines of paths the unit lists are kept, by where
  // they start: the others can pair with nothing, and are each a file not
  // in the package. Of those only as many are kept as may be told, so that
  // a package's manifest costs memory for no more lines than the unit's.
  std::vector<size_t> theirs, unpaired;
  size_t unpaired_count = 0;
  bool line_ends = false, hex_case = false, stray = false;
  ForEachLine(package, [&](const ParsedLine& line, size_t start) {
    line_ends |= !line.cr_alone;
    for (const char c : line.crc) hex_case |= c >= 'a' && c <= 'f';
    if (line.empty) {
      stray = true;
      return;
    }
    const auto path = by_path.find(line.path);
    if (path == by_path.end()) {
      if (++unpaired_count <= max_files) unpaired.push_back(start);
      return;
    }
    path->second.lines.push_back(theirs.size());
    const auto same = by_line.find(LineKey{line.path, KeyOf(line.crc)});
    if (same != by_line.end()) same->second.lines.push_back(theirs.size());
    theirs.push_back(start);
  });
  auto their_line = [&](size_t start) { return LineAt(package, &start); };

  // Each of the unit's lines is paired with a package line of its path: one
  // with the same checksum first, any other left over then. Each list of
  // candidates is gone through once.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> partner(mine.size(), kNone);
  std::vector<bool> taken(theirs.size(), false);
  for (size_t i = 0; i < mine.size(); ++i) {
    Candidates& same = by_line.find(LineKey{mine[i].path, KeyOf(mine[i].crc)})->second;
    if (same.next == same.lines.size()) continue;
    partner[i] = same.lines[same.next++];
    taken[partner[i]] = true;
  }
  for (size_t i = 0; i < mine.size(); ++i) {
    if (partner[i] != kNone) continue;
    Candidates& any = by_path.find(mine[i].path)->second;
    while (any.next < any.lines.size() && taken[any.lines[any.next]]) ++any.next;
    if (any.next == any.lines.size()) continue;
    partner[i] = any.lines[any.next++];
    taken[partner[i]] = true;
  }

  bool in_order = true;
  size_t last = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (partner[i] == kNone) {
      add(CrcDifferenceKind::kNotInManifest, &mine[i], nullptr);
      continue;
    }
    const ParsedLine theirs_line = their_line(theirs[partner[i]]);
    if (KeyOf(theirs_line.crc) != KeyOf(mine[i].crc)) {
      add(CrcDifferenceKind::kChanged, &mine[i], &theirs_line);
    }
    in_order = in_order && partner[i] >= last;
    last = partner[i] + 1;
  }
  // The package's lines left over, in its order: those of the unit's paths
  // that found no partner, and those of other paths.
  size_t j = 0, k = 0;
  for (;;) {
    while (j < theirs.size() && taken[j]) ++j;
    const bool from_theirs = j < theirs.size() && (k == unpaired.size() || theirs[j] < unpaired[k]);
    if (!from_theirs && k == unpaired.size()) break;
    const ParsedLine line = their_line(from_theirs ? theirs[j++] : unpaired[k++]);
    add(CrcDifferenceKind::kNotInPackage, nullptr, &line);
  }
  out.left_out[static_cast<size_t>(CrcDifferenceKind::kNotInPackage)] +=
      unpaired_count - unpaired.size();

  if (line_ends) out.faults.push_back(ManifestFault::kLineEnds);
  if (hex_case) out.faults.push_back(ManifestFault::kHexCase);
  if (!in_order) out.faults.push_back(ManifestFault::kOrder);
  if (stray || out.same()) out.faults.push_back(ManifestFault::kOtherBytes);
  return out;
}

std::vector<std::string> PathsListedWithOtherChecksums(std::string_view manifest) {
  std::unordered_map<std::string_view, CrcKey> first_crc;
  std::unordered_set<std::string_view> named;
  std::vector<std::string> out;
  ForEachLine(manifest, [&](const ParsedLine& line, size_t) {
    if (line.empty) return;
    const auto [at, added] = first_crc.emplace(line.path, KeyOf(line.crc));
    if (added || at->second == KeyOf(line.crc)) return;
    if (named.insert(line.path).second) out.emplace_back(line.path);
  });
  return out;
}

std::string DescribeCrcDifference(std::string_view manifest, const CrcDifference& difference) {
  const std::string m(manifest);
  const std::string package_crc =
      difference.package_crc.empty() ? "no checksum" : difference.package_crc;
  switch (difference.kind) {
    case CrcDifferenceKind::kNotInManifest:
      return "in the package but not in " + m + ": " + difference.file + " (the file is " +
             difference.unit_crc + ")";
    case CrcDifferenceKind::kNotInPackage:
      return "in " + m + " but not in the package: " + difference.file + " (" + m + " says " +
             package_crc + ")";
    case CrcDifferenceKind::kChanged:
      return "changed: " + difference.file + " (" + m + " says " + package_crc + ", the file is " +
             difference.unit_crc + ")";
    case CrcDifferenceKind::kUnrepresentableName: {
      // The parenthesis opened here is closed by whichever return follows, so a new ending has to
      // close it too.
      std::string line = "a name the unit's code page cannot hold: " + difference.file + " (" + m +
                         " lists it as " + difference.listed;
      if (difference.clash.empty()) {
        return line + "; the unit installs it under its own name)";
      }
      return line + ", as it does " + difference.clash +
             ", which holds other bytes: the unit's read-back of the installed files fails on "
             "them at every start)";
    }
  }
  return {};
}

std::string DescribeManifestFault(std::string_view manifest, ManifestFault fault) {
  const std::string m(manifest);
  switch (fault) {
    case ManifestFault::kPackageEmpty:
      return "the package's " + m + " is missing or empty";
    case ManifestFault::kUnitEmpty:
      return "the unit's " + m + " is empty: it lists no file, or its copy cannot be read";
    case ManifestFault::kLineEnds:
      return "line ends: the package's " + m +
             " ends lines otherwise than with CR alone, as the unit does";
    case ManifestFault::kHexCase:
      return "hex case: the package's " + m +
             " writes checksums in lower case, the unit in upper case";
    case ManifestFault::kOrder:
      return "other order: the package's " + m +
             " lists the files in another order than the unit, which follows the card's file "
             "system";
    case ManifestFault::kOtherBytes:
      return "other bytes: the package's " + m +
             " differs from the unit's where no line shows it, such as an empty line";
    case ManifestFault::kTooLarge:
      return "too large: the package's " + m + " is larger than the unit reads a manifest";
  }
  return {};
}

std::string ShownText(std::string_view utf8) {
  std::string out;
  for (const char c : utf8) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control characters; as unsigned they are copied unchanged. A tab, for instance, becomes
    // \x09.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ShownManifestText(std::string_view ansi) {
  return ShownText(platform::ToUtf8(platform::FromAnsi(ansi)));
}

}  // namespace integrity
