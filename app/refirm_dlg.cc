#include "app/refirm_dlg.h"

#include <cstdio>

#include "app/messages.h"
#include "app/paths.h"
#include "app/screen_names.h"
#include "app/status_codes.h"
#include "platform/debug_output.h"
#include "platform/text.h"
#include "res/bitmaps.h"
#include "ui/skin.h"

namespace {

// Where the dialog first appears; OnInitDialog gives it its real place.
constexpr ui::Rect kTemplateRect{0, 0, 320, 240};
constexpr uint32_t kAppMessage = 0x507;

// Every volume the tool writes to.
constexpr const char16_t* kWrittenVolumes[] = {paths::kNand, paths::kBackup, paths::kCard};

}  // namespace

CRefirmDlg::CRefirmDlg(Services& services)
    : Dialog(services.windows, services.clock, kTemplateRect),
      msgBox(services.windows, services.clock, &*services.log, services.box_input,
             [&services] {
               if (services.sound != nullptr) {
                 services.sound->PlayAsync(services.root->HostPath(paths::kClickSound));
               }
             }),
      tripTransfer(services.trip_port, services.trip_reader,
                   // The thread's result is in tripStatus.
                   [this] { static_cast<void>(TRIPUpdate_Thread(this)); }),
      services_(services) {
  msgBox.SetGloss([](std::u16string_view text) { return std::string(messages::Gloss(text)); });
  msgBox.SetPictureName(screen_names::Box);
  msgBox.SetBoxName([](std::u16string_view text) { return std::string(messages::BoxName(text)); });
}

CRefirmDlg::~CRefirmDlg() {
  RequestStop();
  if (worker_.joinable()) worker_.join();
  // The transfer thread uses the dialog: it ends before any member does.
  tripTransfer.End();
}

bool CRefirmDlg::OnInitDialog() {
  if (auto icon = ui::LoadBitmap(res::kIcon)) window_system().SetIcon(*icon);
  SetWindowText(paths::kAppName);
  MoveWindow({0, 0, 800, 480});
  SetForeground();
  InitVariable();
  SetTimer(kStartTimer, 100);
  return true;
}

void CRefirmDlg::OnTimer(int id) {
  if (id != kStartTimer) return;
  KillTimer(kStartTimer);
  if (!worker_.joinable()) worker_ = std::thread(&CRefirmDlg::ThreadUpdate, this);
}

void CRefirmDlg::ThreadUpdate(CRefirmDlg* dialog) {
  dialog->services_.clock->Sleep(100);
  dialog->Update();
}

void CRefirmDlg::KillProcess() {
  done = 0;
  total = 10;
  DrawBar(status::kCloseApps);
  services_.log->WindowClose(paths::kViewerWindow,
                             services_.app_windows->Close(paths::kViewerWindow));
  services_.log->Broadcast(kAppMessage, services_.app_windows->Broadcast(kAppMessage));
  for (uint32_t step : {5u, 7u, 10u}) {
    done = step;
    DrawBar(status::kCloseApps);
  }
  services_.clock->Sleep(200);
}

void CRefirmDlg::StartMain() {
  while (!stop_requested()) {
    const platform::Error error = services_.launcher->Start(paths::kLauncher);
    services_.log->Launcher(error == platform::Error::kOk);
    if (error == platform::Error::kOk) {
      services_.clock->Sleep(3000);
      CloseApp(kIdOk);
      return;
    }
    platform::DebugPrint("launcher: %s\n", platform::ErrorName(error));
    msgBox.DoModal(messages::kLauncherFailed, 0, 1500, 0);
    if (services_.exit_at_end) {
      // A run that is to end must not retry for ever: the unit has no
      // working launcher, whatever the upgrade did.
      record_.SetFollowing(
          Outcome::kFailed, Reason::kLauncher,
          "cannot start " + platform::ToUtf8(paths::kLauncher) + ": " + platform::ErrorName(error));
      CloseApp(kIdOk);
      return;
    }
  }
}

void CRefirmDlg::CloseApp(int end_code) {
  if (screen_ != nullptr) screen_->Release();
  EndDialog(end_code);
}

void CRefirmDlg::Cancel() {
  StartMain();
}

bool CRefirmDlg::MakeDurable(std::u16string_view path) {
  const platform::Error error = services_.files->Sync(path);
  if (error == platform::Error::kOk) return true;
  services_.log->SyncFailed(path, platform::ErrorName(error));
  return false;
}

bool CRefirmDlg::ReplaceWithBytes(const char16_t* path, std::string_view bytes) {
  const platform::Error error = platform::ReplaceWithBytes(services_.files, path, bytes);
  if (error == platform::Error::kOk) return true;
  services_.log->RecordFailed(path, RecordChange::kWrite, platform::ErrorName(error));
  return false;
}

bool CRefirmDlg::DropRecord(const char16_t* path) {
  const platform::Error error = services_.files->DeleteFile(path);
  if (error == platform::Error::kNotFound) return true;
  if (error != platform::Error::kOk) {
    services_.log->RecordFailed(path, RecordChange::kDelete, platform::ErrorName(error));
    return false;
  }
  const std::u16string_view record = path;
  return MakeDurable(record.substr(0, record.rfind(u'\\')));  // its folder's volume
}

void CRefirmDlg::MakeWrittenVolumesDurable() {
  // A volume that fails here cannot be helped any more: the run log says
  // which.
  for (const char16_t* volume : kWrittenVolumes) {
    if (Exists(volume)) static_cast<void>(MakeDurable(volume));
  }
}

void CRefirmDlg::Reboot() {
  // The board may cut the power as soon as it has the command.
  services_.log->LeaveHistoryOnCard();
  MakeWrittenVolumesDurable();
  services_.board->SendBoardCommand(BoardControl::kReboot, 0);
  TellUnusedScript();
  record_.TellEnd(services_.log, How::kReboot);
  EndOrWait(200);
}

void CRefirmDlg::Stop() {
  // The user switches the unit off next.
  MakeWrittenVolumesDurable();
  TellUnusedScript();
  record_.TellEnd(services_.log, How::kStop);
  EndOrWait(500);
}

void CRefirmDlg::EndOrWait(uint32_t step_ms) {
  if (!services_.exit_at_end) return SleepForever(step_ms);
  record_.set_ended_without_cancel();
  CloseApp(kIdOk);
}

void CRefirmDlg::TellUnusedScript() {
  if (services_.box_input == nullptr) return;
  int first = 0;
  const int unused = services_.box_input->Unused(&first);
  if (unused == 0) return;
  fprintf(stderr,
          "refirm: %d line%s of the --script file, from line %d, answered no box: the script "
          "is out of step with the boxes\n",
          unused, unused == 1 ? "" : "s", first);
  fflush(stderr);
  services_.log->ScriptUnused(first, unused);
}

void CRefirmDlg::SleepForever(uint32_t step_ms) {
  while (!stop_requested()) services_.clock->Sleep(step_ms);
}
