#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "app/status_codes.h"

// Every text the user sees, exactly as the user sees it: the message boxes,
// the progress screen's lines, and the notices of the flashing libraries.

namespace messages {

inline constexpr char16_t kNoPackage[] = u"업그레이드 파일이 없습니다.\n업그레이드를 취소합니다.";
inline constexpr char16_t kNoVersion[] =
    u"업그레이드 버전정보가 없습니다.\n업그레이드를 취소합니다.";
inline constexpr char16_t kOlderVersion[] =
    u"펌웨어가 이전 버전입니다.\n다운그레이드 하시겠습니까?";
inline constexpr char16_t kSameVersion[] = u"펌웨어가 동일 버전입니다.\n업그레이드 하시겠습니까?";
inline constexpr char16_t kWrongProduct[] =
    u"제품에 해당하는 펌웨어가 아닙니다\n펌웨어를 확인 해 주십시오.";
inline constexpr char16_t kWrongTripProduct[] =
    u"제품에 해당하는\nTRIP펌웨어가 아닙니다.\nTRIP펌웨어를 확인해 주십시오.";
inline constexpr char16_t kCrcFailed[] =
    u"업그레이드 파일 체크 결과\n이상이 있습니다.\n파일을 다시 받으십시오.";
inline constexpr char16_t kTripOlder[] =
    u"TRIP 펌웨어가 이전 버젼입니다.\n다운그레이드 하시겠습니까?";
inline constexpr char16_t kTripNotConnected1[] = u"TRIP 보드 연결를 확인해주세요.(1)";
inline constexpr char16_t kTripNotConnected2[] = u"TRIP 보드 연결를 확인해주세요.(2)";
inline constexpr char16_t kTripRetry[] = u"TRIP 펌웨어 업그레이드를 재시도합니다";
inline constexpr char16_t kTripFailed[] = u"TRIP 펌웨어 업그레이드가 실패하였습니다";
inline constexpr char16_t kTripFileMissing[] = u"TRIP 펌웨어파일이 존재하지않습니다.";
inline constexpr char16_t kCompleted[] = u"업그레이드가 완료되었습니다.\n단말기를 재부팅합니다.";
inline constexpr char16_t kNandFault[] = u"NAND FLASH에 이상이 있습니다.\n제조사에 문의 바랍니다.";
// The blank before the second line break is part of the text.
inline constexpr char16_t kPackageTooLarge[] =
    u"업그레이드 파일의 용량에\n문제가 있습니다. \n업그레이드 파일을 다시 받으십시오.";
inline constexpr char16_t kCopyFailed[] =
    u"파일 복사를 실패하였습니다.\n재 부팅 후\n업그레이드를 다시 합니다.";
inline constexpr char16_t kLauncherFailed[] =
    u"런쳐 실행을 실패하였습니다.\n업그레이드 파일을 확인하고\n다시 업그레이드를 하십시오.";
inline constexpr char16_t kCrcManifestFailed[] = u"CRC 파일 생성을 실패하였습니다.";
// A signed package of an earlier release than the unit has installed, and a
// unit whose record of that release cannot be read.
inline constexpr char16_t kRollback[] =
    u"이전 릴리스의 펌웨어는\n설치할 수 없습니다.\n최신 펌웨어를 사용해 주십시오.";
inline constexpr char16_t kReleaseFloorFault[] =
    u"릴리스 정보에 이상이 있습니다.\n제조사에 문의 바랍니다.";

// Boot-loader and OS flashing. The notices of a missing library or entry
// point begin with a line break, as the unit shows them.
inline constexpr char16_t kBootFlashFailed[] = u"부팅펌웨어 업그레이드를\n실패하였습니다.";
inline constexpr char16_t kOsFlashFailed[] = u"운영체제 업그레이드를\n실패하였습니다.";
inline constexpr char16_t kNorLibraryMissing[] = u"\r\n NorUp.dll 파일을 찾을 수 없습니다 .";
inline constexpr char16_t kNandLibraryMissing[] = u"\r\n NandUp.dll 파일을 찾을 수 없습니다 .";
inline constexpr char16_t kNorEntryMissing[] = u"\r\nNorUpdate 함수를 찾을 수 없습니다 .";
inline constexpr char16_t kNandEntryMissing[] = u"\r\nNandUpdate 함수를 찾을 수 없습니다 .";
inline constexpr char16_t kProgressQueryMissing[] =
    u"\r\nGetInformationOfUpdate 함수를 찾을 수 없습니다 .";

// Every message box the tool can show, in the order above, for reviewing
// them all: a name for people, the text, the kind the tool shows it with
// (0: no button, 2: Yes and No), and a short English gloss for the
// terminal.
struct BoxText {
  const char* name;
  std::u16string_view text;
  int kind;
  const char* gloss;
};
inline constexpr BoxText kBoxTexts[] = {
    {"no-package", kNoPackage, 0, "no upgrade files; the upgrade is cancelled"},
    {"no-version", kNoVersion, 0, "no upgrade version information; the upgrade is cancelled"},
    {"older-version", kOlderVersion, 2, "the firmware is an older version; downgrade?"},
    {"same-version", kSameVersion, 2, "the firmware is the same version; upgrade?"},
    {"wrong-product", kWrongProduct, 0, "the firmware is not for this product; check it"},
    {"wrong-trip-product", kWrongTripProduct, 0,
     "the TRIP firmware is not for this product; check it"},
    {"crc-failed", kCrcFailed, 0, "the upgrade files failed their check; get them again"},
    {"trip-older", kTripOlder, 2, "the TRIP firmware is an older version; downgrade?"},
    {"trip-not-connected-1", kTripNotConnected1, 0, "check the TRIP board's connection (1)"},
    {"trip-not-connected-2", kTripNotConnected2, 0, "check the TRIP board's connection (2)"},
    {"trip-retry", kTripRetry, 0, "retrying the TRIP firmware upgrade"},
    {"trip-failed", kTripFailed, 0, "the TRIP firmware upgrade failed"},
    {"trip-file-missing", kTripFileMissing, 0, "the TRIP firmware file does not exist"},
    {"completed", kCompleted, 0, "the upgrade is complete; the unit reboots"},
    {"nand-fault", kNandFault, 0, "the NAND flash is faulty; contact the maker"},
    {"package-too-large", kPackageTooLarge, 0,
     "the upgrade files' size is a problem; get them again"},
    {"copy-failed", kCopyFailed, 0,
     "copying the files failed; the upgrade runs again after a reboot"},
    {"launcher-failed", kLauncherFailed, 0,
     "the launcher failed to start; check the upgrade files and upgrade again"},
    {"crc-manifest-failed", kCrcManifestFailed, 0, "making the CRC file failed"},
    {"rollback", kRollback, 0,
     "firmware of an earlier release cannot be installed; use the latest firmware"},
    {"release-floor-fault", kReleaseFloorFault, 0,
     "the unit's release record is faulty; contact the maker"},
    {"boot-flash-failed", kBootFlashFailed, 0, "the boot firmware upgrade failed"},
    {"os-flash-failed", kOsFlashFailed, 0, "the operating system upgrade failed"},
    {"nor-library-missing", kNorLibraryMissing, 0, "NorUp.dll cannot be found"},
    {"nand-library-missing", kNandLibraryMissing, 0, "NandUp.dll cannot be found"},
    {"nor-entry-missing", kNorEntryMissing, 0, "the NorUpdate function cannot be found"},
    {"nand-entry-missing", kNandEntryMissing, 0, "the NandUpdate function cannot be found"},
    {"progress-query-missing", kProgressQueryMissing, 0,
     "the GetInformationOfUpdate function cannot be found"},
};

// The box of kBoxTexts with this text; null for a text not above.
constexpr const BoxText* FindBox(std::u16string_view text) {
  for (const BoxText& box : kBoxTexts) {
    if (box.text == text) return &box;
  }
  return nullptr;
}
// The English gloss of a box's text; empty for a text not above.
constexpr std::string_view Gloss(std::u16string_view text) {
  const BoxText* box = FindBox(text);
  return box != nullptr ? box->gloss : "";
}
// The name of a box's text, what a line of a box script may wait for;
// empty for a text not above.
constexpr std::string_view BoxName(std::u16string_view text) {
  const BoxText* box = FindBox(text);
  return box != nullptr ? box->name : "";
}
// Every box's name, in the order above.
inline constexpr auto kBoxNames = [] {
  std::array<std::string_view, std::size(kBoxTexts)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kBoxTexts[i].name;
  return names;
}();

// The progress screen.
inline constexpr char16_t kTitle[] = u"업그레이드를 진행합니다.";
// On a black screen when the skin cannot be drawn, before the board resets the unit.
inline constexpr char16_t kResetNotice[] = u"리셋 후 업데이트를 계속 진행합니다.";

// The lines of the progress screen, for each code that has one: a word
// for people that names the pictures of the line, the text, and a short
// English gloss for the terminal. The codes without a text show an empty
// line.
struct LineText {
  int code;
  const char* name;
  std::u16string_view text;
  const char* gloss;
};
inline constexpr LineText kStatusTexts[] = {
    {status::kDeleteOld, "delete-old", u"이전 파일 삭제 중...", "deleting the previous files"},
    {status::kDeletePackage, "delete-package", u"설치 파일 삭제 중...",
     "deleting the installation files"},
    {status::kDeleteSettings, "delete-settings", u"환경설정 파일 삭제 중...",
     "deleting the preference files"},
    {status::kBackup, "backup", u"설정 파일 백업 중...", "backing up the settings files"},
    {status::kCopy, "copy", u"파일 복사 중...", "copying the files"},
    {status::kCrcCheck, "crc-check", u"CRC 체크 중 ...", "checking the CRC"},
    {status::kVerify, "verify", u"파일 검증 중...", "verifying the files"},
    {status::kFlashBoot, "boot-flash", u"부팅펌웨어 업그레이드 중. 단말기를 끄지 마십시오.",
     "upgrading the boot firmware; do not switch the unit off"},
    {status::kFlashOs, "os-flash", u"운영체제 업그레이드 중. 단말기를 끄지 마십시오.",
     "upgrading the operating system; do not switch the unit off"},
    {status::kFormat, "format", u"포맷 중...", "formatting"},
    {status::kCloseApps, "close-apps", u"업그레이드를 위해 모든 프로그램을 종료합니다.",
     "closing all programs for the upgrade"},
    {status::kTrip, "trip-update", u"TRIP 펌웨어를 업데이트 합니다.", "updating the TRIP firmware"},
};
inline constexpr LineText kClosingTexts[] = {
    {status::kClosingDone, "completed", u"업그레이드가 완료되었습니다.", "the upgrade is complete"},
    {status::kClosingNothing, "no-upgrade-files", u"업그레이드 파일이 없습니다.",
     "there are no upgrade files"},
};

// The line of `code` in `lines`; null for a code it lacks.
constexpr const LineText* FindLine(std::span<const LineText> lines, int code) {
  for (const LineText& line : lines) {
    if (line.code == code) return &line;
  }
  return nullptr;
}
// The status line of `code`; null for a code without a text.
constexpr const LineText* StatusLine(int code) {
  return FindLine(kStatusTexts, code);
}
// The closing line of `code` (111 or 112); null for any other code.
constexpr const LineText* ClosingLine(int code) {
  return FindLine(kClosingTexts, code);
}

// The texts alone; empty for a code without one.
constexpr std::u16string_view StatusText(int code) {
  const LineText* line = StatusLine(code);
  return line != nullptr ? line->text : u"";
}

// The English gloss of a status or closing line's code; empty for a code
// without a line.
constexpr std::string_view StatusGloss(int code) {
  const LineText* line = StatusLine(code);
  if (line == nullptr) line = ClosingLine(code);
  return line != nullptr ? line->gloss : "";
}

constexpr std::u16string_view ClosingText(int code) {
  const LineText* line = ClosingLine(code);
  return line != nullptr ? line->text : u"";
}

}  // namespace messages
