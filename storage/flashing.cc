// Boot-loader and OS flashing. Each image is handed to a flashing library of
// the unit, loaded at run time and driven from a short-lived thread, while the
// step waits on the worker thread and shows the library's progress.
//
// The progress query is only called under a lock that the flashing thread
// also takes to withdraw it, and the library is released by the step once
// the thread has been joined: no call ever reaches a released library.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "platform/codepage.h"
#include "platform/library.h"

namespace {

using ProgressQuery = int (*)();
using NorEntry = int (*)(const char16_t* path, int);
using NandEntry = int (*)(const char* path, int);

constexpr char kProgressQueryName[] = "GetInformationOfUpdate";
constexpr char16_t kProgressQueryMissing[] =
    u"\r\nGetInformationOfUpdate 함수를 찾을 수 없습니다 .";
// The OS image's path is handed over in a buffer of this many bytes.
constexpr size_t kAnsiPathBytes = 260;

}  // namespace

// What a running step shares with its flashing thread. It lives on the
// step's stack; the thread reaches it through the dialog.
struct CRefirmDlg::Flashing {
  // What differs between the boot-loader and the OS step.
  struct Kind {
    const char16_t* image;
    int statusCode;
    uint32_t pollMs;     // sleep per pass of the wait
    uint32_t successMs;  // sleep after success
    const char16_t* failed;
    const char16_t* library;
    const char16_t* libraryMissing;
    const char* entry;
    const char16_t* entryMissing;
    const char16_t* cleanup[3];  // deleted after success unless the keep marker exists
  };

  Flashing(const Kind& kind, int32_t& status) : kind(kind), status(status) {}

  // Publishes or withdraws the library's progress query.
  void SetQuery(ProgressQuery query) {
    std::lock_guard lock(queryMutex);
    progressQuery = query;
  }
  // Calls the query while it is published; false when it is not.
  bool Query(int* value) {
    std::lock_guard lock(queryMutex);
    if (progressQuery == nullptr) return false;
    *value = progressQuery();
    return true;
  }

  const Kind& kind;
  std::atomic_ref<int32_t> status;             // 0 running, 1 success, -1 failure
  std::string libraryPath;                     // host path of the library
  std::unique_ptr<platform::Library> library;  // released by the step after the join
  std::atomic<bool> ended{false};              // the thread's last action

 private:
  std::mutex queryMutex;
  ProgressQuery progressQuery = nullptr;
};

namespace {

using Kind = CRefirmDlg::Flashing::Kind;

const Kind kBootLoader{
    paths::kBootImage,
    108,
    200,
    1000,
    u"부팅펌웨어 업그레이드를\n실패하였습니다.",
    paths::kNorLibrary,
    u"\r\n NorUp.dll 파일을 찾을 수 없습니다 .",
    "NorUpdate",
    u"\r\nNorUpdate 함수를 찾을 수 없습니다 .",
    {paths::kBootImage, paths::kPackageCrcNor, nullptr},
};

const Kind kOsImage{
    paths::kOsImage,
    109,
    1000,
    2000,
    u"운영체제 업그레이드를\n실패하였습니다.",
    paths::kNandLibrary,
    u"\r\n NandUp.dll 파일을 찾을 수 없습니다 .",
    "NandUpdate",
    u"\r\nNandUpdate 함수를 찾을 수 없습니다 .",
    {paths::kOsImage, paths::kOsImageCopy, paths::kPackageCrcOs},
};

platform::LibraryLoader& Loader() {
  static platform::PosixLibraryLoader loader;
  return loader;
}

// The flashing thread's work: loads the library, publishes its progress
// query, runs `flash` with the flash entry point's address and records the
// outcome in the status word. When the library or an entry point is missing
// it shows its message and leaves the status word as it is.
template <typename Flash>
void DriveLibrary(ui::rvCMsgBox& box, CRefirmDlg::Flashing& job, Flash flash) {
  const Kind& kind = job.kind;
  if (Loader().Load(job.libraryPath, &job.library) != platform::Error::kOk) {
    box.DoModal(kind.libraryMissing, 0, 1500, 0);
    return;
  }
  const auto query = reinterpret_cast<ProgressQuery>(job.library->Symbol(kProgressQueryName));
  if (query == nullptr) {
    box.DoModal(kProgressQueryMissing, 0, 1500, 0);
    return;
  }
  job.SetQuery(query);
  void* entry = job.library->Symbol(kind.entry);
  if (entry == nullptr) {
    job.SetQuery(nullptr);
    box.DoModal(kind.entryMissing, 0, 1500, 0);
    return;
  }
  const int result = flash(entry);
  job.SetQuery(nullptr);
  job.status.store(result != 0 ? 1 : -1, std::memory_order_release);
}

}  // namespace

int CRefirmDlg::NORUpdate_Thread(CRefirmDlg* dialog) {
  Flashing& job = *dialog->flashing;
  DriveLibrary(dialog->msgBox, job,
               [](void* entry) { return reinterpret_cast<NorEntry>(entry)(paths::kBootImage, 0); });
  job.ended.store(true, std::memory_order_release);
  return 0;
}

int CRefirmDlg::OSUpdate_Thread(CRefirmDlg* dialog) {
  Flashing& job = *dialog->flashing;
  // The OS library takes 8-bit text in the unit's code page.
  char path[kAnsiPathBytes] = {};
  platform::ToAnsi(paths::kOsImage).copy(path, sizeof path - 1);
  DriveLibrary(dialog->msgBox, job,
               [&path](void* entry) { return reinterpret_cast<NandEntry>(entry)(path, 0); });
  job.ended.store(true, std::memory_order_release);
  return 0;
}

namespace {

// One flashing step: skipped without its image; otherwise the thread runs
// the library while this waits, shows the progress and, on success, marks
// the run and tidies the card. A thread that ends without an outcome (no
// library, no entry point) ends the step as a failure.
void FlashStep(CRefirmDlg& dialog, Services& services, const Kind& kind, int32_t& status_word,
               int (*thread_routine)(CRefirmDlg*)) {
  platform::FileSystem& files = services.files;
  if (!files.Exists(kind.image)) return;
  dialog.done = 0;
  dialog.total = 100;
  dialog.DrawBar(kind.statusCode);

  CRefirmDlg::Flashing job(kind, status_word);
  job.libraryPath = platform::UnitLibraryPath(services.root, kind.library);
  job.status.store(0);
  dialog.flashing = &job;
  std::thread thread(thread_routine, &dialog);

  // A stop request ends the polling; the flash itself cannot be interrupted,
  // so the join below still waits for the library to return.
  while (!dialog.stop_requested()) {
    services.clock.Sleep(kind.pollMs);
    const bool ended = job.ended.load(std::memory_order_acquire);
    if (job.status.load(std::memory_order_acquire) != 0 || ended) break;
    int value = 0;
    if (job.Query(&value)) {
      dialog.done = static_cast<uint32_t>(value);
      dialog.DrawBar(kind.statusCode);
    }
  }
  thread.join();
  dialog.flashing = nullptr;
  job.library.reset();

  int32_t outcome = job.status.load();
  if (outcome == 0) {
    outcome = -1;
    job.status.store(outcome);
  }
  const bool stopping = dialog.stop_requested();
  if (outcome != 1) {
    if (!stopping) dialog.msgBox.DoModal(kind.failed, 0, 1500, 0);
    return;
  }
  if (!stopping) {
    dialog.done = 100;
    dialog.DrawBar(kind.statusCode);
    services.clock.Sleep(kind.successMs);
  }
  dialog.flashed = 1;
  dialog.upgraded = 1;
  if (files.Exists(paths::kKeepMarker)) return;
  for (const char16_t* path : kind.cleanup) {
    if (path != nullptr) files.DeleteFile(path);
  }
}

}  // namespace

void CRefirmDlg::Update_NOR() {
  FlashStep(*this, services(), kBootLoader, norStatus, &CRefirmDlg::NORUpdate_Thread);
}

void CRefirmDlg::Update_OS() {
  FlashStep(*this, services(), kOsImage, osStatus, &CRefirmDlg::OSUpdate_Thread);
}
