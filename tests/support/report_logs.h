#pragma once

// Run logs of several endings, as hand-written lines, for the report's
// tests: each as the tool writes it, small enough to read.

#include <string>

namespace testing_support {

// Upgraded: the version decision, the gate, the copy, the closing line,
// the completed box and the reboot.
std::string UpgradedLog();
// Refused by the CRC gate: crcApp.ini differs in two files.
std::string GateRefusedLog();
// Refused by the signature, with a marker ignored as unsigned.
std::string SignatureRefusedLog();
// Upgraded with the TRIP firmware sent, after a Yes/No box answered by the
// script's line 1.
std::string TripLog();
// The upgraded log cut in the middle of a line, before its end.
std::string CutLog();

}  // namespace testing_support
