/*
 * Maps numeric codes to fixed Korean messages. The two tables share no code: 111 and 112 have text
 * only in ClosingText, so StatusText returns an empty view for them. The views point at string
 * literals and stay valid for the whole run.
 */
#include "ui/status_text.h"

namespace ui {

std::u16string_view StatusText(int code) {
  switch (code) {
    case 100:
      return u"이전 파일 삭제 중...";
    case 101:
      return u"설치 파일 삭제 중...";
    case 102:
      return u"환경설정 파일 삭제 중...";
    case 103:
      return u"설정 파일 백업 중...";
    case 104:
      return u"파일 복사 중...";
    case 106:
      return u"CRC 체크 중 ...";
    case 107:
      return u"파일 검증 중...";
    case 108:
      return u"부팅펌웨어 업그레이드 중. 단말기를 끄지 마십시오.";
    case 109:
      return u"운영체제 업그레이드 중. 단말기를 끄지 마십시오.";
    case 110:
      return u"포맷 중...";
    case 113:
      return u"업그레이드를 위해 모든 프로그램을 종료합니다.";
    case 115:
      return u"TRIP 펌웨어를 업데이트 합니다.";
    default:
      return u"";
  }
}

std::u16string_view ClosingText(int code) {
  switch (code) {
    case 111:
      return u"업그레이드가 완료되었습니다.";
    case 112:
      return u"업그레이드 파일이 없습니다.";
    default:
      return u"";
  }
}

}  // namespace ui
