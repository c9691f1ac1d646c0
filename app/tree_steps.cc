// The folder tree steps of the upgrade: counting, deleting and copying with
// progress on the screen.

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "storage/file_tree.h"

namespace {

// File names that every recursive delete spares.
constexpr std::u16string_view kSpared[] = {paths::kGcCacheName, paths::kScCacheName};

}  // namespace

void CRefirmDlg::FindFileCount(std::u16string_view folder, uint64_t* bytes) {
  storage::CountFiles(services().files, folder, &total, bytes);
}

AppsHeld CRefirmDlg::CountPackageApps() {
  done = 0;
  total = 0;
  appBytes = 0;
  FindFileCount(paths::kPackageApps, &appBytes);
  return {total, appBytes};
}

void CRefirmDlg::DeleteDirectory(std::u16string_view folder, int code) {
  // Code 100 keeps to the folder's own files.
  storage::DeleteTree(services().files, folder, code == status::kDeleteOld, kSpared, [&] {
    ++done;
    DrawBar(code);
  });
}

int CRefirmDlg::MoveFileW(std::u16string_view from, std::u16string_view to, int code,
                          const storage::CopyJudge& judge, storage::CopyResult* result) {
  storage::CopyResult copy = storage::CopyTree(
      services().files, from, to,
      [&] {
        ++done;
        DrawBar(code);
      },
      judge);
  const int copied = copy.copied() ? 1 : 0;
  if (result != nullptr) *result = std::move(copy);
  return copied;
}
