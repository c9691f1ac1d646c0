// The application volume: its free space, the test that the package fits,
// and its re-creation, at most once per run; and the room the gate and the
// staged copies take in \Temp.

#include <memory>
#include <string>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"
#include "platform/text.h"
#include "storage/app_volume_space.h"

namespace {

// A file takes room in whole blocks, as a disk volume allocates it.
constexpr uint64_t kBlockBytes = 4096;

// The room a file takes: 0 for none.
uint64_t RoomOf(platform::FileSystem& files, std::u16string_view path) {
  std::unique_ptr<platform::File> file;
  uint64_t size = 0;
  if (files.Open(path, platform::OpenMode::kRead, &file) != platform::Error::kOk ||
      file->Size(&size) != platform::Error::kOk) {
    return 0;
  }
  return (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

}  // namespace

int CRefirmDlg::GetAvail() {
  return storage::FreeMiB(services().volume);
}

int CRefirmDlg::CheckNANDFlash() {
  const int available = GetAvail();
  if (available < 0 || !storage::HasRoomFor(available, appBytes)) return formatNANDFlash(1);
  return 1;
}

int CRefirmDlg::formatNANDFlash(int whole_device) {
  if (nandFormatted == 1) return Exists(paths::kNand) ? 1 : 0;
  total = 100;
  done = 0;
  if (whole_device == 1) DrawBar(status::kFormat);
  if (services().volume != nullptr) services().volume->Recreate(whole_device == 1);
  done = 100;
  nandFormatted = Exists(paths::kNand) ? 1 : 0;
  return nandFormatted;
}

bool CRefirmDlg::TempHasRoom(bool trip_step) {
  platform::FileSystem& files = services().files;
  // What a cut run staged is no one's: it would take the room twice.
  for (const char16_t* staged :
       {paths::kStagedBootImage, paths::kStagedOsImage, paths::kStagedTripFirmware}) {
    platform::IgnoreError(files.DeleteFile(staged));  // none there, as a rule
  }
  uint64_t free_bytes = 0;
  if (files.FreeBytes(paths::kTemp, &free_bytes) != platform::Error::kOk) return true;

  // The gate writes its manifests over those of an earlier run; a package
  // that passes has manifests of the very size of its own.
  uint64_t need = 0;
  if (!MarkerCounts(paths::kNoCrcMarker)) {
    for (const integrity::GatePart& part : integrity::GateParts(paths::kGatePaths)) {
      if (!Exists(part.source)) continue;
      need += RoomOf(files, part.package_manifest);
      free_bytes += RoomOf(files, part.unit_manifest);
    }
  }
  // One staged copy at a time, each deleted after its step: every unit
  // hands the libraries and the board a staged copy.
  uint64_t largest = 0;
  const char16_t* largest_file = nullptr;
  for (const char16_t* used :
       {paths::kBootImage, paths::kOsImage, trip_step ? paths::kPackageTripFirmware : nullptr}) {
    if (used == nullptr) continue;
    const uint64_t room = RoomOf(files, used);
    if (room > largest) {
      largest = room;
      largest_file = used;
    }
  }
  need += largest;
  if (need <= free_bytes) return true;
  std::string detail = "\\Temp has " + std::to_string(free_bytes) + " bytes free; ";
  detail += largest_file == nullptr
                ? "the gate's manifests need " + std::to_string(need)
                : "the gate's manifests and the staged copy of " + platform::ToUtf8(largest_file) +
                      " need " + std::to_string(need);
  services().log->Gate(GateResult::kFailed, "temp", GateVerdict::kNoRoom,
                       platform::ToUtf8(paths::kTemp), detail);
  return false;
}
