/*
 * Builds sample run logs as JSON lines for tests that read them, with no tool run behind them.
 * Each function but the last joins a shared opening to its own raw string literal, and the last
 * cuts another's result short. In the raw strings a backslash stays as typed, so the JSON escapes
 * reach the parser intact, and every line break in a literal is a line break in the log.
 */
#include "tests/support/report_logs.h"

namespace testing_support {

namespace {

// Ends with a newline, so that whatever a function appends begins a line of its own.
constexpr char kStart[] = R"({"t":0,"event":"start","schema":1,"root":"/unit"}
{"t":4,"event":"status","code":113,"done":1,"total":1}
)";

// The inside of a JSON object without its braces, so that message-open and message carry the same
// text, kind and timeout.
constexpr char kCompleted[] =
    R"("text":"업그레이드가 완료되었습니다.\n단말기를 재부팅합니다.","kind":0,"timeout":3000)";

}  // namespace

std::string UpgradedLog() {
  return std::string(kStart) +
         R"({"t":40,"event":"version","package":"VD4|2.0|b1|o1|a1","installed":"VD4|1.0|b1|o1|a1","installed_damaged":false,"decision":"newer","forced":false,"action":"go-on"}
{"t":50,"event":"status","code":106,"done":1,"total":4}
{"t":90,"event":"status","code":106,"done":4,"total":4}
{"t":95,"event":"gate","result":"passed"}
{"t":100,"event":"status","code":104,"done":1,"total":3}
{"t":300,"event":"status","code":104,"done":3,"total":3}
{"t":310,"event":"install","result":"ok","copied":3,"total":3,"verified":3}
{"t":320,"event":"closing","code":111}
{"t":330,"event":"message-open",)" +
         kCompleted + R"(}
{"t":3330,"event":"message",)" +
         kCompleted + R"(,"result":1}
{"t":3340,"event":"board","code":2,"arg":0,"sent":true}
{"t":3350,"event":"end","how":"reboot","outcome":"upgraded","skipped":""}
)";
}

// The box opens at 70 with a timeout of 3000 and its message event follows at 3070, so the times
// agree with a box that ran out.
std::string GateRefusedLog() {
  return std::string(kStart) +
         R"({"t":40,"event":"version","package":"VD4|2.0|b1|o1|a1","installed":"","installed_damaged":false,"decision":"no-installed-version","forced":false,"action":"go-on"}
{"t":50,"event":"status","code":106,"done":2,"total":2}
{"t":60,"event":"crc-difference","part":"apps","manifest":"crcApp.ini","kind":"changed","file":"\\SD_CARD\\SYSTEM\\App\\main.exe","package_crc":"0xCBF43926","unit_crc":"0x3610A686"}
{"t":60,"event":"crc-difference","part":"apps","manifest":"crcApp.ini","kind":"not-in-manifest","file":"\\SD_CARD\\SYSTEM\\App\\new.txt","unit_crc":"0x8CDC1683"}
{"t":61,"event":"gate","result":"failed","part":"apps","verdict":"differs","file":"\\SD_CARD\\SYSTEM\\App\\main.exe","detail":"changed: main.exe"}
{"t":70,"event":"message-open","text":"업그레이드 파일 체크 결과\n이상이 있습니다.\n파일을 다시 받으십시오.","kind":0,"timeout":3000}
{"t":3070,"event":"message","text":"업그레이드 파일 체크 결과\n이상이 있습니다.\n파일을 다시 받으십시오.","kind":0,"timeout":3000,"result":1}
{"t":3080,"event":"end","how":"cancel","outcome":"refused","reason":"crc","detail":"crcApp.ini differs: \\SD_CARD\\SYSTEM\\App\\main.exe changed","skipped":""}
)";
}

std::string SignatureRefusedLog() {
  return std::string(kStart) +
         R"({"t":30,"event":"signature","result":"bad-signature","reason":"no trusted key signed the manifest","file":"\\SD_CARD\\SYSTEM\\manifest.sha256.sig"}
{"t":31,"event":"marker","name":"체크하지마","result":"ignored","reason":"unsigned"}
{"t":32,"event":"gate","result":"failed","part":"signature","verdict":"bad-signature"}
{"t":40,"event":"end","how":"cancel","outcome":"refused","reason":"signature","skipped":""}
)";
}

// The version strings differ only in their last field, 150 against 140, yet the decision is
// "same", so the box asks; the probe then gives "newer" and the transfer follows.
std::string TripLog() {
  return std::string(kStart) +
         R"({"t":40,"event":"version","package":"VD4|2.0|b1|o1|a1|X|RA2T10|150","installed":"VD4|2.0|b1|o1|a1|X|RA2T10|140","installed_damaged":false,"decision":"same","forced":false,"action":"ask-same"}
{"t":45,"event":"message-open","text":"펌웨어가 동일 버전입니다.\n업그레이드 하시겠습니까?","kind":2,"timeout":-1}
{"t":900,"event":"message","text":"펌웨어가 동일 버전입니다.\n업그레이드 하시겠습니까?","kind":2,"timeout":-1,"result":1,"line":1}
{"t":950,"event":"trip-probe","result":"newer"}
{"t":960,"event":"gate","result":"passed"}
{"t":1000,"event":"status","code":115,"done":0,"total":65536}
{"t":4000,"event":"status","code":115,"done":65536,"total":65536}
{"t":4010,"event":"trip-transfer","result":"sent","attempts":1}
{"t":4020,"event":"closing","code":111}
{"t":4030,"event":"end","how":"reboot","outcome":"upgraded","skipped":"os-image:declined"}
)";
}

std::string CutLog() {
  const std::string whole = UpgradedLog();
  // The 9 characters kept are "event":" with its quotes, so the last line is {"t":320,"event":"
  // and has no newline.
  return whole.substr(0, whole.find("\"event\":\"closing\"") + 9);
}

}  // namespace testing_support
