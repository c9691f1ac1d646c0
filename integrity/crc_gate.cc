// The CRC gate: the unit checksums every file of the package itself, writes
// its own manifests under \Temp and compares them with the package's.

#include <cstdio>
#include <memory>
#include <string>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc_manifest.h"

namespace {

constexpr char16_t kManifestFailed[] = u"CRC 파일 생성을 실패하였습니다.";
constexpr int kStatusCrc = 106;
// A manifest larger than this is no manifest of a package.
constexpr size_t kMaxManifestBytes = 64u << 20;

// The whole file; false when it cannot be opened or read, is empty or too large.
bool ReadManifest(platform::FileSystem& files, std::u16string_view path, std::string* text) {
  text->clear();
  std::unique_ptr<platform::File> file;
  if (files.Open(path, platform::OpenMode::kRead, &file) != platform::Error::kOk) return false;
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer, sizeof buffer, &got) != platform::Error::kOk) return false;
    if (got == 0) break;
    text->append(buffer, got);
    if (text->size() > kMaxManifestBytes) return false;
  }
  return !text->empty();
}

}  // namespace

void CRefirmDlg::MakeCRC() {
  platform::FileSystem& files = services().files;
  done = 0;
  total = 0;
  FindFileCount(paths::kPackageApps, nullptr);
  if (Exists(paths::kOsImage)) ++total;
  if (Exists(paths::kBootImage)) ++total;
  DrawBar(kStatusCrc);

  const auto image = [&](const char16_t* image_path, const char16_t* manifest_path) {
    if (!Exists(image_path)) return;
    std::unique_ptr<platform::File> manifest;
    if (files.Open(manifest_path, platform::OpenMode::kWrite, &manifest) != platform::Error::kOk) {
      return;  // no message: the comparison fails on the missing copy
    }
    const std::string line = ImageManifestLine(files, image_path);
    manifest->Write(line.data(), line.size());
    manifest.reset();
    ++done;
    DrawBar(kStatusCrc);
  };
  image(paths::kBootImage, paths::kDeviceCrcNor);
  image(paths::kOsImage, paths::kDeviceCrcOs);

  if (!Exists(paths::kPackageApps)) return;
  std::unique_ptr<platform::File> manifest;
  if (files.Open(paths::kDeviceCrcApp, platform::OpenMode::kWrite, &manifest) !=
      platform::Error::kOk) {
    msgBox.DoModal(kManifestFailed, 0, 1500, 0);
    return;
  }
  ForEachAppManifestLine(files, [&](const std::string& line) {
    manifest->Write(line.data(), line.size());
    ++done;
    DrawBar(kStatusCrc);
  });
}

int CRefirmDlg::CRCCheck() {
  if (Exists(paths::kNoCrcMarker)) return 1;
  MakeCRC();

  struct Part {
    const char16_t* present;  // the image, or the application folder
    const char16_t* package_copy;
    const char16_t* device_copy;
    bool diagnostics;
  };
  const Part parts[] = {
      {paths::kBootImage, paths::kPackageCrcNor, paths::kDeviceCrcNor, false},
      {paths::kOsImage, paths::kPackageCrcOs, paths::kDeviceCrcOs, false},
      {paths::kPackageApps, paths::kPackageCrcApp, paths::kDeviceCrcApp, true},
  };
  int passed = 0;
  std::string package, device;
  for (const Part& part : parts) {
    if (!Exists(part.present)) continue;
    // The whole manifests are compared: a change anywhere in them fails.
    if (!ReadManifest(services().files, part.package_copy, &package)) return 0;
    if (!ReadManifest(services().files, part.device_copy, &device)) return 0;
    if (package != device) {
      if (part.diagnostics) {
        printf("SRC %s\r\n\r\n\r\n", package.c_str());
        printf("TAR %s", device.c_str());
        fflush(stdout);
      }
      return 0;
    }
    passed = 1;
  }
  return passed;
}
