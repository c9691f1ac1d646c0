// Boot-loader and OS flashing as the upgrade runs it: each image is handed
// to a flashing library of the unit, driven from a short-lived thread, while
// the step waits on the worker thread and shows the library's progress.

#include <cstdio>
#include <thread>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "storage/flashing.h"

// What differs between the boot-loader and the OS step.
struct CRefirmDlg::FlashKind {
  const char* name;  // in the run log
  const char16_t* image;
  const char16_t* staged;  // where the image is used from
  const char16_t* record;  // of the package files the step took off the card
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

namespace {

using Kind = CRefirmDlg::FlashKind;

const Kind kBootLoader{
    "boot-loader",
    paths::kBootImage,
    paths::kStagedBootImage,
    paths::kTakenByBootStep,
    status::kFlashBoot,
    200,
    1000,
    messages::kBootFlashFailed,
    paths::kNorLibrary,
    messages::kNorLibraryMissing,
    storage::kNorEntryName,
    messages::kNorEntryMissing,
    {paths::kBootImage, paths::kPackageCrcNor, nullptr},
};

const Kind kOsImage{
    "os-image",
    paths::kOsImage,
    paths::kStagedOsImage,
    paths::kTakenByOsStep,
    status::kFlashOs,
    1000,
    2000,
    messages::kOsFlashFailed,
    paths::kNandLibrary,
    messages::kNandLibraryMissing,
    storage::kNandEntryName,
    messages::kNandEntryMissing,
    {paths::kOsImage, paths::kOsImageCopy, paths::kPackageCrcOs},
};

// What a flashing thread found missing, in the run log's word, and its
// message; a null message when nothing was.
struct Lack {
  FlashResult result;
  const char16_t* message;
};

Lack LackOf(const Kind& kind, storage::FlashMissing missing) {
  switch (missing) {
    case storage::FlashMissing::kNothing:
      break;
    case storage::FlashMissing::kLibrary:
      return {FlashResult::kNoLibrary, kind.libraryMissing};
    case storage::FlashMissing::kProgressQuery:
      return {FlashResult::kNoProgressQuery, messages::kProgressQueryMissing};
    case storage::FlashMissing::kEntry:
      return {FlashResult::kNoEntry, kind.entryMissing};
  }
  return {FlashResult::kFailed, nullptr};
}

}  // namespace

void CRefirmDlg::DriveFlashing(const FlashKind& kind,
                               const std::function<int(void* entry)>& flash) {
  storage::FlashJob& job = *flashing_.job;
  flashing_.missing = storage::DriveLibrary(services_.loader, job, kind.entry, flash);
  const Lack lack = LackOf(kind, flashing_.missing);
  if (lack.message != nullptr) msgBox.DoModal(lack.message, 0, 1500, 0);
  job.ended.store(true, std::memory_order_release);
}

int CRefirmDlg::NORUpdate_Thread(CRefirmDlg* dialog) {
  const char16_t* image = dialog->flashing_.image;
  dialog->DriveFlashing(kBootLoader,
                        [image](void* entry) { return storage::CallNorEntry(entry, image); });
  return 0;
}

int CRefirmDlg::OSUpdate_Thread(CRefirmDlg* dialog) {
  const char16_t* image = dialog->flashing_.image;
  dialog->DriveFlashing(kOsImage,
                        [image](void* entry) { return storage::CallNandEntry(entry, image); });
  return 0;
}

// One flashing step: skipped without its image; otherwise the thread runs
// the library while this waits, shows the progress and, on success, marks
// the run and tidies the card. A thread that ends without an outcome (no
// library, no entry point) ends the step as a failure.
void CRefirmDlg::FlashStep(const FlashKind& kind, int32_t& status_word,
                           int (*thread_routine)(CRefirmDlg*)) {
  platform::FileSystem& files = services_.files;
  if (!files.Exists(kind.image)) return;
  done = 0;
  total = 100;
  DrawBar(kind.statusCode);
  const UsedFile used = UsedCopy(kind.image, kind.staged);
  flashing_.image = used.path;
  if (used.path == nullptr) {
    // Gone from the card, or not the image that was signed: nothing is
    // flashed.
    const FlashResult result = FlashResultFor(used.fault);
    services_.log->Flash(kind.name, result, -1, kind.failed);
    record_.SkipPart(kind.name, SkipWhy::kFailed, platform::WordOf(kFlashResultWords, result));
    msgBox.DoModal(kind.failed, 0, 1500, 0);
    return;
  }
  // Once flashing starts, the record of what this step last took off the
  // card no longer says what the unit holds: a record that stays fails the
  // step before anything is flashed.
  if (!DropRecord(kind.record)) {
    platform::IgnoreError(services_.files->DeleteFile(kind.staged));  // only memory on the unit
    services_.log->Flash(kind.name, FlashResult::kNotRecorded, -1, kind.failed);
    record_.SkipPart(kind.name, SkipWhy::kFailed,
                     platform::WordOf(kFlashResultWords, FlashResult::kNotRecorded));
    msgBox.DoModal(kind.failed, 0, 1500, 0);
    return;
  }

  // A library that never returns leaves the unit as it is then.
  services_.log->MakeHistoryDurable();
  storage::FlashJob job(platform::UnitLibraryPath(services_.root, kind.library), status_word);
  flashing_.job = &job;
  int reported = -1;
  flashing_.missing = storage::FlashMissing::kNothing;
  std::thread thread(thread_routine, this);
  storage::WaitForFlash(job, services_.clock, kind.pollMs, stop_.get_token(), [&](int percent) {
    reported = percent;
    done = static_cast<uint32_t>(percent);
    DrawBar(kind.statusCode);
  });
  thread.join();
  flashing_.job = nullptr;
  job.library.reset();
  platform::IgnoreError(files.DeleteFile(kind.staged));  // only memory on the unit

  int32_t outcome = job.status.load();
  if (outcome == storage::kFlashRunning) {
    outcome = storage::kFlashFailed;
    job.status.store(outcome);
  }
  const bool stopping = stop_requested();
  if (outcome != storage::kFlashSucceeded) {
    record_.SkipPart(
        kind.name, SkipWhy::kFailed,
        platform::WordOf(kFlashResultWords, LogFlashFailure(kind, stopping, reported)));
    if (!stopping) msgBox.DoModal(kind.failed, 0, 1500, 0);
    return;
  }
  services_.log->Flash(kind.name, FlashResult::kOk, reported, u"");
  if (!stopping) {
    done = 100;
    DrawBar(kind.statusCode);
    services_.clock->Sleep(kind.successMs);
  }
  flashed = 1;
  upgraded = 1;
  if (MarkerCounts(paths::kKeepMarker)) return;
  // Without the record, a later start of a signed package would refuse it
  // for the files taken off: they stay, and that start flashes again. The
  // step has failed all the same (the run log names the record).
  if (!RecordTaken(kind.record, kind.cleanup)) {
    return record_.FailStep(Reason::kFlash,
                            std::string(kind.name) + ": what it took off the card is not recorded");
  }
  for (const char16_t* path : kind.cleanup) {
    // Tidying the card only: a file left behind harms nothing.
    if (path != nullptr) platform::IgnoreError(files.DeleteFile(path));
  }
}

FlashResult CRefirmDlg::LogFlashFailure(const FlashKind& kind, bool stopping, int reported) {
  const Lack lack = LackOf(kind, flashing_.missing);
  if (lack.message != nullptr) {
    services_.log->Flash(kind.name, lack.result, reported, lack.message);
    // The box names the library as the unit knows it; the bench needs the
    // file it was looked for in.
    fprintf(stderr,
            "refirm: the %s step found no usable flashing library at %s; it flashed nothing\n",
            kind.name, platform::UnitLibraryPath(services_.root, kind.library).c_str());
    return lack.result;
  }
  const FlashResult result = stopping ? FlashResult::kStopped : FlashResult::kFailed;
  services_.log->Flash(kind.name, result, reported, stopping ? u"" : kind.failed);
  return result;
}

void CRefirmDlg::Update_NOR() {
  FlashStep(kBootLoader, norStatus, &CRefirmDlg::NORUpdate_Thread);
}

void CRefirmDlg::Update_OS() {
  FlashStep(kOsImage, osStatus, &CRefirmDlg::OSUpdate_Thread);
}
