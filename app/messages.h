#pragma once

// The texts of the message boxes, exactly as the user sees them.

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

}  // namespace messages
