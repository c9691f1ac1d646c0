#pragma once

// The main dialog of the upgrade tool, whose methods are the steps of the
// upgrade sequence, and the results those steps hand back to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/progress_view.h"
#include "app/run_events.h"
#include "app/run_record.h"
#include "app/services.h"
#include "app/trip_transfer.h"
#include "integrity/copy_vouching.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "integrity/version_manifest.h"
#include "storage/file_tree.h"
#include "storage/flashing.h"
#include "trip/firmware_step.h"
#include "ui/dialog.h"
#include "ui/msg_box.h"
#include "ui/progress_screen.h"
#include "ui/surface.h"

// What a step of the upgrade asks of the run once it has done its part:
// to go on, or to end it as a cancel, a reboot or a stop, with the outcome,
// its reason and its cause in words, after the last message (a box without
// buttons; none when null). Only CRefirmDlg::Update ends a run, with what
// its steps ask for.
struct RunEnd {
  enum How { kGoOn, kCancel, kReboot, kStop };
  How how = kGoOn;
  Outcome outcome = Outcome::kNone;
  Reason reason = Reason::kNone;
  // The first cause, in the words of the run log's end event (may be
  // empty): "changed: App/data.bin".
  std::string detail;
  const char16_t* message = nullptr;
  int timeout = -1;  // of the message, in ms; -1 none

  bool ends() const { return how != kGoOn; }
};

// What the package's applications hold, counted in one walk of the card's
// App folder: the files (all levels) and the sum of their sizes.
struct AppsHeld {
  uint32_t files = 0;
  uint64_t bytes = 0;  // 64 bits: a package of 4 GiB or more must not look small

  bool operator==(const AppsHeld&) const = default;
};

// The main dialog: the full-screen progress screen and the hub of the
// upgrade. The worker thread that it starts runs Update once from start to
// end; the steps are its methods and share its members.
//
// The steps are short adapters over the subsystems' functions: they hand
// over the services, the unit's paths and a progress callback that counts
// and redraws. The steps that other subsystems bring are virtual so that a
// test can stand in for them and see the order in which the sequence asks
// for them.
class CRefirmDlg : public ui::Dialog {
 public:
  static constexpr int kStartTimer = 5;
  static constexpr int kIdOk = 1;

  explicit CRefirmDlg(Services& services);
  ~CRefirmDlg() override;

  // The upgrade sequence, and the one place where a run ends: it shows the
  // last message and cancels, reboots or stops as its steps ask. Returns
  // only through a cancel, after the reboot command or the stop when the run
  // is to exit at its end, or (in tests) once a stop has been requested
  // during one of its endless waits.
  void Update();

  // Start-up and ending.
  void KillProcess();
  void StartMain();
  void CloseApp(int end_code);

  // The progress screen.
  void InitVariable();
  void LoadBitmapFunc();
  void DrawBack();
  void DrawBar(int code);
  void DrawMsg(int code);
  // A copy of the off-screen picture as it is now.
  void CopySurface(ui::Surface& target);

  // Steps of the other subsystems, as the sequence relies on them.
  [[nodiscard]] virtual int GetAvail();  // free MiB of the volume, -1 unreadable
  // Re-creates the volume, at most once per run; `whole_device` 1 formats
  // the whole device too, under status 110. Non-zero when the volume is
  // there afterwards.
  [[nodiscard]] virtual int formatNANDFlash(int whole_device);
  [[nodiscard]] virtual int GetVersion();        // non-zero: package manifest usable
  [[nodiscard]] virtual int CheckVersion();      // 1, 0, -1, 2 or -2; sets modelMatch
  [[nodiscard]] virtual int CheckTripVersion();  // 1, 0, -1, -2, -3 or 2
  virtual void CloseTripPort();
  // Non-zero when the package passed; `apps` is what its App folder holds.
  [[nodiscard]] virtual int CRCCheck(const AppsHeld& apps);
  // On a unit that trusts a key, checks the package's signature before any
  // other file of the package is read and keeps its listing; a signature
  // that fails (the run log told) asks for the refusal, with its first
  // problem as the detail. Goes on on a unit without keys.
  [[nodiscard]] RunEnd CheckSignature();
  // On a unit that trusts a key, once the signature held: reads the unit's
  // release floor (repairing a damaged copy) and the package's release
  // counter as the signed listing vouches for it, and asks for the refusal
  // of a package below the floor, of a counter that cannot be used and of
  // every package while the floor cannot be read; the run log told. Goes on
  // otherwise, with releaseCounter set (0 on a unit without keys).
  [[nodiscard]] RunEnd CheckReleaseCounter();
  // Raises the floor to `counter` (none: a unit without keys); true when the
  // floor is at least that high afterwards. Only for a package that is
  // installed: the run log tells the raise.
  [[nodiscard]] bool RaiseReleaseFloor(std::optional<uint32_t> counter);
  // Whether the marker file counts: when present, and on a unit that trusts
  // a key only when the signed listing names it.
  [[nodiscard]] bool MarkerCounts(std::u16string_view marker);
  // Makes the unit's CRC manifests, recording per part what could not be
  // read; with `digests`, also the SHA-256 of each file read, from the same
  // reads. `apps` sets the progress bar's total.
  void MakeCRC(const AppsHeld& apps, integrity::FileDigests* digests,
               integrity::UnreadableFiles* unreadable);
  virtual void Update_NOR();  // on success sets flashed and upgraded
  virtual void Update_OS();
  virtual void RunTripStep();  // always ends; never cancels
  // Adds the files under `folder` (all levels) to `total` and, when given,
  // their sizes to `*bytes`.
  virtual void FindFileCount(std::u16string_view folder, uint64_t* bytes);
  // The one count of the package's applications: FindFileCount of the
  // card's App folder into `total` and `appBytes`, both cleared first.
  [[nodiscard]] AppsHeld CountPackageApps();
  // The application install of the package whose applications hold `apps`
  // (at least one file), entered once the sequence has found that they fit
  // the emptied volume: it always asks for the run's end.
  [[nodiscard]] virtual RunEnd InstallApplications(const AppsHeld& apps);
  // Non-zero when the volume has room for appBytes (or has been re-created).
  [[nodiscard]] virtual int CheckNANDFlash();
  // Deletes the tree's files (sparing the two cache files) with progress;
  // code 100 keeps to the folder's own files.
  void DeleteDirectory(std::u16string_view folder, int code);
  // Copies the tree into `to` with progress; 0 at the first file that fails
  // or that `judge` refuses, which `*result` (when given) names. Each file
  // takes its name only once whole and judged (see storage::CopyTree).
  [[nodiscard]] int MoveFileW(std::u16string_view from, std::u16string_view to, int code,
                              const storage::CopyJudge& judge = {},
                              storage::CopyResult* result = nullptr);
  // What vouches for each application as the install copies it: the signed
  // listing on a unit that trusts a key, else the application manifest the
  // gate made (when the gate ran). False when that manifest cannot be used.
  [[nodiscard]] bool InstallVouching(integrity::CopyVouching* vouching);
  // Reads every installed application back from the medium, with progress:
  // against the signed listing when there is one (deleting each file that
  // fails), else against the application manifest and the package's copies.
  // 0 when a file is missing, unreadable, other than listed or unlisted (or
  // the manifest cannot be used), with `*cause` the first fault in words
  // ("read back mismatch: App/a.exe").
  [[nodiscard]] int VerifyInstalledFiles(std::string* cause);

  // Warns, on standard error and in the run log, of box script lines that
  // no box got: the boxes and the script are out of step.
  void TellUnusedScript();

  // Ends the endless waits of the reboot, the stop and the launcher loop, so
  // that the worker can be joined. Never used on a unit.
  void RequestStop() { stop_.request_stop(); }
  bool stop_requested() const { return stop_.stop_requested(); }

  // How the run is turning out, for the end of the run log and the exit
  // status.
  const RunRecord& record() const { return record_; }
  // The flashing job while a flashing step's thread runs; null between steps.
  const storage::FlashJob* flashing_job() const { return flashing_.job; }

  // Members shared by the steps.
  ui::rvCMsgBox msgBox;
  // The package's bytes, as CountPackageApps counted them.
  uint64_t appBytes = 0;  // 64 bits: a package of 4 GiB or more must not look small
  // The status words of the boot-loader and the OS flashing threads.
  int32_t norStatus = 0;
  int32_t osStatus = 0;
  struct FlashKind;  // what differs between the two flashing steps
  static int NORUpdate_Thread(CRefirmDlg* dialog);
  static int OSUpdate_Thread(CRefirmDlg* dialog);
  // The TRIP firmware transfer: TRIPUpdate_Thread is each attempt's thread.
  static int TRIPUpdate_Thread(CRefirmDlg* dialog);
  TripTransfer tripTransfer;
  int flashed = 0;
  int upgraded = 0;
  uint32_t done = 0;
  uint32_t total = 0;
  int modelMatch = 0;
  int nandFormatted = 0;     // the volume has been re-created in this run
  VersionTable sdVersion;    // the package's version manifest
  VersionTable nandVersion;  // the installed one
  // The installed manifest is there but holds no usable line: decided as
  // none.
  int installedVersionDamaged = 0;

 protected:
  bool OnInitDialog() override;
  void OnTimer(int id) override;
  void OnPaint(ui::Surface& window) override;

  Services& services() { return services_; }

  // The three ends of a run, for Update alone.
  void Cancel();  // the launcher, then the dialog ends
  void Reboot();  // all durable, board command 50, then waits in 200 ms steps
  void Stop();    // all durable, then waits in 500 ms steps with the message shown
  // Makes every volume the tool writes to durable, before the unit may lose
  // its power; the run log names a volume that fails.
  void MakeWrittenVolumesDurable();
  // The ends the install asks for. The package of `files` files does not
  // fit on the volume (re-created or not): refused, back to the launcher.
  [[nodiscard]] RunEnd TooLarge(uint32_t files);
  // The volume cannot be re-created: the message, then the stop.
  [[nodiscard]] RunEnd VolumeFault(uint32_t files);
  // Something was flashed or installed: the completion message and the
  // reboot, upgraded (with failures when a step failed).
  [[nodiscard]] RunEnd Completed() const;
  // A run that exits at its end ends the dialog instead of waiting forever.
  void EndOrWait(uint32_t step_ms);
  // Makes the changes to the volume holding `path` durable; false (and the
  // run log told) when the volume reports that they did not get there.
  [[nodiscard]] bool MakeDurable(std::u16string_view path);
  // The unit's own files (touch calibration, the two caches) across a
  // re-creation of the volume: each present one replaced whole into
  // \_Temp (made when missing), made durable; then each backup replaced
  // whole into its place. The backup is false, the run log told, unless
  // every file is kept durably. `on_file` is called before each file.
  [[nodiscard]] bool BackUpUnitFiles(const std::function<void()>& on_file);
  void RestoreUnitFiles(const std::function<void()>& on_file);
  // Replaces the unit file `path` whole and durably with `bytes`, through
  // files beside it ("NAME.new", and ReplaceFile's own); false, and the
  // run log told (record-failed), when it could not.
  [[nodiscard]] bool ReplaceWithBytes(const char16_t* path, std::string_view bytes);
  // Deletes the record `path` durably; false, and the run log told, when it
  // stays (a missing one is gone already).
  [[nodiscard]] bool DropRecord(const char16_t* path);
  // The count of consecutive failed installs of this package (0 for another
  // package's count), and its durable update to one more; false (the run
  // log told) when the record could not be changed. DropRecord clears it.
  [[nodiscard]] int FailedInstalls(const AppsHeld& apps);
  [[nodiscard]] bool CountFailedInstall(const AppsHeld& apps);
  // An install of `apps` that could not be completed, for `reason` (its
  // cause in `detail`): counted, then the failed-copy message and the
  // reboot; or the stop when the count cannot be written.
  [[nodiscard]] RunEnd FailInstall(const AppsHeld& apps, Reason reason, std::string detail);
  // Whether the card keeps the package once installed: the keep marker
  // counts, or an image on it was not flashed.
  [[nodiscard]] bool KeepsPackage();
  // Deletes the package, whose App folder holds `app_files` files, from the
  // card, its version manifest last.
  void TakePackageOffCard(uint32_t app_files);
  // The end of an install (also of one a later start finishes): the floor
  // raised to `counter` (when there is one), the card, whose App folder
  // holds `app_files` files, cleaned unless the package is kept, then, once
  // that is durable, the failure count, the taken records and the
  // completion record dropped (that record kept while the floor did not
  // rise, so that a later start raises it); the closing line, then the end
  // of Completed.
  [[nodiscard]] RunEnd EndInstall(bool keep_package, uint32_t app_files,
                                  std::optional<uint32_t> counter);
  // At the start: when the record of a completed install is there and the
  // card holds that package, whole or partly deleted (or only the folder it
  // leaves), ends the install without a question (the installed version
  // rewritten when missing) and asks for the end. Otherwise drops the record
  // and goes on, the run going on as any other; the run log tells which
  // (completed-install).
  [[nodiscard]] RunEnd FinishCompletedInstall();
  // Reads the package's version manifest as GetVersion does; false when
  // it cannot be read.
  [[nodiscard]] bool ReadPackageVersion(std::string* text);
  // The gate's room in \Temp: the manifests it writes there and, on a unit
  // that trusts a key, the largest file staged there (the TRIP firmware
  // when `trip_step` may send it) against \Temp's free bytes. False, the
  // run log told, when they do not fit; true when the room cannot be read.
  [[nodiscard]] bool TempHasRoom(bool trip_step);
  void SleepForever(uint32_t step_ms);
  // Shows the off-screen picture again after a question has been answered.
  void Repaint();
  // A skin bitmap of the program's resources (a test may withhold one).
  virtual std::unique_ptr<ui::Surface> LoadSkinBitmap(int id);

  // The package as the run has read it. On a unit that trusts a key, its
  // signed listing once the signature held (null before that, and on a
  // unit without keys): every package file the run uses is held against it.
  std::unique_ptr<integrity::SignedListing> signedListing;
  bool keysRequired = false;  // the unit trusts a key: every package must be signed
  // The package's release counter once CheckReleaseCounter took it, and
  // the same for a floor: none on a unit without keys.
  uint32_t releaseCounter = 0;
  std::optional<uint32_t> KeyedCounter() const {
    return keysRequired ? std::optional<uint32_t>(releaseCounter) : std::nullopt;
  }
  // The bytes of the package's version manifest, as read once, that the
  // version is decided from (at most its first 100): these bytes are
  // recorded as the installed version, and name the package in the count
  // of failed installs.
  std::string sdVersionText;
  // The SHA-256 of package files read before the gate, by unit path, so
  // that the gate judges the bytes that were used.
  integrity::FileDigests readDigests;

 private:
  static void ThreadUpdate(CRefirmDlg* dialog);
  void CopyToWindow(const ui::Rect& part);
  bool Exists(std::u16string_view path) { return services_.files->Exists(path); }
  // One flashing step, and its thread's work.
  void FlashStep(const FlashKind& kind, int32_t& status_word, int (*thread_routine)(CRefirmDlg*));
  void DriveFlashing(const FlashKind& kind, const std::function<int(void* entry)>& flash);
  // The run log's flash event of a step that did not succeed, whose result
  // it returns; `reported` is the library's last percentage (-1 none).
  [[nodiscard]] FlashResult LogFlashFailure(const FlashKind& kind, bool stopping, int reported);
  // Where a package file is used from: its copy staged at `staged`, in the
  // unit's own storage, read once from the card as a plain file (never
  // through a link, never waiting on a FIFO). A library or the board that
  // opens the file by its path then opens the copy, whatever stands on the
  // card by then. On a unit that trusts a key, only a copy whose bytes the
  // signed listing holds is used; on another, once the gate has run, only
  // one whose checksum the gate made from the card. No path when the file cannot be staged or
  // is not the listed one: the fault says why.
  struct UsedFile {
    const char16_t* path = nullptr;
    StageFault fault = StageFault::kMissing;
  };
  [[nodiscard]] UsedFile UsedCopy(const char16_t* card, const char16_t* staged);
  // Whether the gate's own manifest holds the checksum `crc` for the card's
  // file `card` (an image, or a file directly in App).
  [[nodiscard]] bool GateChecked(const char16_t* card, uint32_t crc);
  // Records durably, in `record`, the listed digests of the package files a
  // completed step is about to take off the card, so that a later start of
  // the same signed package accepts them as used; DropRecord drops such a
  // record (before its step runs again, and once the install completes).
  [[nodiscard]] bool RecordTaken(const char16_t* record, std::span<const char16_t* const> files);
  // Every recorded file, as a listing (empty when there are none).
  [[nodiscard]] integrity::SignedListing LoadTaken();
  void LogTripOutcome(trip::FirmwareOutcome outcome);

  Services& services_;
  std::stop_source stop_;
  std::thread worker_;
  RunRecord record_;
  uint32_t installVerified_ = 0;  // the files the last read-back found as listed

  // A flashing step and its thread: the job and the image (a unit path) are
  // set before the thread starts; what it found missing is read once it has
  // been joined. The job is null between steps.
  struct Flashing {
    storage::FlashJob* job = nullptr;
    const char16_t* image = nullptr;
    storage::FlashMissing missing = storage::FlashMissing::kNothing;
  };
  Flashing flashing_;

  // The off-screen picture: the worker composes it, the dialog thread copies
  // it to the window.
  std::unique_ptr<ui::ProgressScreen> screen_;
  ProgressView view_;
};
