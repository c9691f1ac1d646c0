#pragma once

// The status codes of the progress screen: each picks the text of the
// status line (messages::StatusText), or of the closing line.

namespace status {

inline constexpr int kDeleteOld = 100;
inline constexpr int kDeletePackage = 101;  // the package leaves the card
inline constexpr int kDeleteSettings = 102;
inline constexpr int kBackup = 103;  // the per-unit files
inline constexpr int kCopy = 104;    // the applications
inline constexpr int kCrcCheck = 106;
inline constexpr int kVerify = 107;
inline constexpr int kFlashBoot = 108;
inline constexpr int kFlashOs = 109;
inline constexpr int kFormat = 110;          // the application volume; shown without a percentage
inline constexpr int kClosingDone = 111;     // closing line: something was installed
inline constexpr int kClosingNothing = 112;  // closing line: nothing was installed
inline constexpr int kCloseApps = 113;
inline constexpr int kTrip = 115;

// Every code above, in order.
inline constexpr int kAll[] = {kDeleteOld,   kDeletePackage,  kDeleteSettings, kBackup,  kCopy,
                               kCrcCheck,    kVerify,         kFlashBoot,      kFlashOs, kFormat,
                               kClosingDone, kClosingNothing, kCloseApps,      kTrip};

}  // namespace status
