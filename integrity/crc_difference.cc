/*
 * Splits manifest texts into lines, pairs the lines of two manifests by path, and turns whatever
 * stays unpaired or unequal into file differences and faults of the whole text, which the Describe
 * functions then word for people. Matching is done on the raw manifest bytes. Conversion to UTF-8
 * and escaping happen only when a difference is built, so the strings in a CrcDifference are fit
 * to show but not to match again. SplitLines serves both the comparison and the search for paths
 * with conflicting checksums, so both read a line the same way. No state is kept between calls.
 */
#include "integrity/crc_difference.h"

#include <cstdio>
#include <map>

#include "platform/codepage.h"
#include "platform/text.h"

namespace integrity {
namespace {

struct ParsedLine {
  std::string path;  // manifest bytes
  std::string crc;   // the eight characters after "0x"; empty when the line has none
  bool cr_alone = true;
  bool empty = false;
};

// The lines of a manifest, each ended by CR, LF, CR LF or the end of the text.
std::vector<ParsedLine> SplitLines(std::string_view manifest) {
  // An unterminated last line counts too, while a line end that closes the text opens no further
  // line: "A\rB" and "A\rB\r" both give two lines.
  std::vector<ParsedLine> lines;
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = manifest.size();
    const std::string_view text = manifest.substr(start, end - start);
    ParsedLine line;
    line.empty = text.empty();
    // At an unterminated last line `end` equals the size; compare accepts that position and sees
    // an empty piece, so cr_alone comes out false and a package text ending that way gets
    // kLineEnds.
    line.cr_alone = manifest.compare(end, 1, "\r") == 0 && manifest.compare(end, 2, "\r\n") != 0;
    start = end + (manifest.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    // The split goes by position alone, and the eight characters are not checked to be hex:
    // "0x1234ABCDfoo" gives crc "1234ABCD" and path "foo". A line that is shorter or lacks the
    // prefix is all path.
    if (text.size() >= 10 && text.substr(0, 2) == "0x") {
      line.crc = text.substr(2, 8);
      line.path = text.substr(10);
    } else {
      line.path = text;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Changes ASCII letters only, whatever the locale. It is applied to checksums and not to paths, so
// paths that differ in case count as different files.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Without digits the result stays empty rather than a bare "0x", because DescribeCrcDifference
// tests for emptiness to say "no checksum". The digits are escaped because SplitLines takes them
// unchecked.
std::string Crc(const std::string& digits) {
  return digits.empty() ? std::string() : "0x" + ShownManifestText(digits);
}

// A null `unit` or `package` means that side has no line for the path, and its checksum stays
// empty. `listed` and `clash` are left unset.
CrcDifference Difference(CrcDifferenceKind kind, const std::string& path, const ParsedLine* unit,
                         const ParsedLine* package) {
  CrcDifference difference;
  difference.kind = kind;
  difference.file = ShownManifestText(path);
  if (unit != nullptr) difference.unit_crc = Crc(unit->crc);
  if (package != nullptr) difference.package_crc = Crc(package->crc);
  return difference;
}

}  // namespace

const char* CrcDifferenceKindName(CrcDifferenceKind kind) {
  switch (kind) {
    case CrcDifferenceKind::kNotInManifest:
      return "not-in-manifest";
    case CrcDifferenceKind::kNotInPackage:
      return "not-in-package";
    case CrcDifferenceKind::kChanged:
      return "changed";
    case CrcDifferenceKind::kUnrepresentableName:
      return "unrepresentable-name";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, a compiler can
  // warn when a new enumerator has no name here.
  return "changed";
}

const char* ManifestFaultName(ManifestFault fault) {
  switch (fault) {
    case ManifestFault::kPackageEmpty:
      return "package-empty";
    case ManifestFault::kUnitEmpty:
      return "unit-empty";
    case ManifestFault::kLineEnds:
      return "line-ends";
    case ManifestFault::kHexCase:
      return "hex-case";
    case ManifestFault::kOrder:
      return "order";
    case ManifestFault::kOtherBytes:
      return "other-bytes";
  }
  return "other-bytes";
}

ManifestComparison CompareManifests(std::string_view unit_made, std::string_view package) {
  ManifestComparison out;
  // Two empty texts leave here as the same. Past this point the texts are known to differ, which
  // the kOtherBytes test at the end relies on.
  if (unit_made == package) return out;
  if (package.empty()) {
    out.faults.push_back(ManifestFault::kPackageEmpty);
    return out;
  }
  if (unit_made.empty()) {
    out.faults.push_back(ManifestFault::kUnitEmpty);
    return out;
  }
  const std::vector<ParsedLine> mine = SplitLines(unit_made);
  const std::vector<ParsedLine> theirs = SplitLines(package);

  bool line_ends = false, hex_case = false, stray = false;
  std::map<std::string, std::vector<size_t>> theirs_by_path;
  for (size_t i = 0; i < theirs.size(); ++i) {
    const ParsedLine& line = theirs[i];
    line_ends |= !line.cr_alone;
    for (const char c : line.crc) hex_case |= c >= 'a' && c <= 'f';
    if (line.empty) {
      // An empty line stays out of the path map, so it is never paired and shows up as a fault of
      // the whole text, not as a file.
      stray = true;
      continue;
    }
    theirs_by_path[line.path].push_back(i);
  }

  // Each of the unit's lines is paired with a package line of its path: one
  // with the same checksum first, any other left over then.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> partner(mine.size(), kNone);
  std::vector<bool> taken(theirs.size(), false);
  // The pass for equal checksums must run first. If the unit lists a path with checksums 1, 2 and
  // the package lists it with 2, 1, this pass pairs 1 with 1 and 2 with 2, leaving only a
  // difference in order; pairing by position would report two changed files.
  for (const bool same_crc : {true, false}) {
    for (size_t i = 0; i < mine.size(); ++i) {
      if (partner[i] != kNone) continue;
      const auto candidates = theirs_by_path.find(mine[i].path);
      if (candidates == theirs_by_path.end()) continue;
      for (const size_t j : candidates->second) {
        if (taken[j] || (same_crc && Lower(theirs[j].crc) != Lower(mine[i].crc))) continue;
        partner[i] = j;
        taken[j] = true;
        break;
      }
    }
  }

  bool in_order = true;
  size_t last = 0;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (partner[i] == kNone) {
      out.files.push_back(
          Difference(CrcDifferenceKind::kNotInManifest, mine[i].path, &mine[i], nullptr));
      continue;
    }
    const ParsedLine& theirs_line = theirs[partner[i]];
    if (Lower(theirs_line.crc) != Lower(mine[i].crc)) {
      out.files.push_back(
          Difference(CrcDifferenceKind::kChanged, mine[i].path, &mine[i], &theirs_line));
    }
    // `last` is one past the previous partner, so partners must rise strictly: 0, 2, 3 is in
    // order, while 0, 2, 1 fails at 1 because `last` is 3. Unpaired unit lines are skipped and do
    // not disturb the order.
    in_order = in_order && partner[i] >= last;
    last = partner[i] + 1;
  }
  for (size_t j = 0; j < theirs.size(); ++j) {
    if (taken[j] || theirs[j].empty) continue;
    out.files.push_back(
        Difference(CrcDifferenceKind::kNotInPackage, theirs[j].path, nullptr, &theirs[j]));
  }

  if (line_ends) out.faults.push_back(ManifestFault::kLineEnds);
  if (hex_case) out.faults.push_back(ManifestFault::kHexCase);
  if (!in_order) out.faults.push_back(ManifestFault::kOrder);
  // Must come after the other faults, since same() looks at them. It catches texts that differ
  // although nothing above was found, such as a unit text "A\rB" against a package text "A\rB\r".
  if (stray || out.same()) out.faults.push_back(ManifestFault::kOtherBytes);
  return out;
}

std::vector<std::string> PathsListedWithOtherChecksums(std::string_view manifest) {
  std::map<std::string, std::string> first_crc;
  std::vector<std::string> out;
  for (const ParsedLine& line : SplitLines(manifest)) {
    if (line.empty) continue;
    // emplace leaves an existing entry alone, so later lines are compared with the path's first
    // checksum. That is enough: if any two differ, at least one differs from the first.
    const auto [at, added] = first_crc.emplace(line.path, Lower(line.crc));
    if (added || at->second == Lower(line.crc)) continue;
    bool named = false;
    for (const std::string& path : out) named |= path == line.path;
    if (!named) out.push_back(line.path);
  }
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
