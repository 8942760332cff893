/*
 * Ties the viewer together: it owns the settings registry, the port logger and the log sinks,
 * builds the main frame, and switches logging to a file or a port on request. An idle handler
 * flushes the file sink when it is due and refreshes the frame's command states. Start must run
 * after construction to create the frame. Teardown removes the idle handler and drops the frame
 * first, then closes the file, saves the logger settings and stops the port.
 */
#include "ventolog/ventolog_app.h"

#include "platform/desktop/application.h"
#include "platform/desktop/modal.h"
#include "ventolog/comm_settings_dlg.h"
#include "ventolog/main_frame.h"
#include "ventolog/viewer_settings.h"

namespace {

constexpr char kAppTitle[] = "Ventolog";
constexpr char kLogFileFilter[] = " Log Files (*.txt) |*.txt|  All Files (*.*) |*.*||";

void ShowBox(QWidget* parent, const std::string& text) {
  desktop::ShowMessage(
      parent, {text, kAppTitle, desktop::MessageButtons::kOk, desktop::MessageIcon::kNone});
}

}  // namespace

VentologApp::VentologApp(desktop::Application& application)
    : application_(application),
      registry_(MakeRegistryRoot(platform::RegistryHive::kCurrentUser, kVentologRegistryPrefix)),
      logger_(registry_),
      sinks_(logger_) {
  application.setApplicationName(QString::fromUtf8(kAppTitle));
  idleHandler_ = application.AddIdleHandler([this] {
    sinks_.FlushFileIfDue();
    // frame_ is null until Start creates it.
    if (frame_) frame_->Commands().Update();
  });
}

VentologApp::~VentologApp() {
  application_.RemoveIdleHandler(idleHandler_);
  frame_.reset();
  sinks_.CloseFile();
  logger_.SaveSettings();
  sinks_.SetCommActive(false);
  logger_.Stop();
}

void VentologApp::Start() {
  frame_ = std::make_unique<CMainFrame>(*this);
  frame_->show();
  // The frame has read its layout and filters; the logger's settings come after them.
  logger_.ReadSettings();
  char name[kRegistryTextLength];
  // An empty stored name leaves name empty, so no file is opened at startup.
  RegReadText(&registry_, kOptionsKey, kStartupLogFileNameValue, "", name);
  startupLogFileName_ = name;
  if (!startupLogFileName_.empty()) OpenLogFile(startupLogFileName_);
}

void VentologApp::OpenLogFile(const std::string& path) {
  if (!sinks_.OpenFile(path)) ShowBox(frame_.get(), "Error opening output file");
}

void VentologApp::ToggleLogToFile() {
  if (sinks_.FileOpen()) {
    sinks_.CloseFile();
    return;
  }
  // A stored startup file name is reused without asking; the user picks a file only when there is
  // none.
  std::string path = startupLogFileName_;
  if (path.empty()) {
    desktop::SaveFileRequest request;
    request.filter = kLogFileFilter;
    request.defaultExtension = "txt";
    request.confirmOverwrite = true;
    std::optional<std::string> chosen = desktop::AskSaveFile(frame_.get(), request);
    // No answer means the user cancelled, while an empty name is reported to the user instead.
    if (!chosen) return;
    if (chosen->empty()) {
      ShowBox(frame_.get(), "File Name Not Found");
      return;
    }
    path = *chosen;
  }
  OpenLogFile(path);
}

void VentologApp::RunCommSettingsDialog() {
  CommSettingsDlg dialog(frame_.get(), registry_);
  if (desktop::RunDialog(dialog) == QDialog::Accepted) logger_.ReadSettings();
}

void VentologApp::ToggleLogToComm() {
  if (sinks_.CommActive()) {
    // No line is queued once this returns, so the port closes behind the last one.
    sinks_.SetCommActive(false);
    logger_.Stop();
    return;
  }
  // Whether the dialog ends with OK or Cancel, the logger starts with the settings it has.
  RunCommSettingsDialog();
  // Retries only while the port fails to open and the user agrees to choose another; a general
  // failure or a No answer returns without switching port logging on.
  for (;;) {
    switch (logger_.Start()) {
      case CommStartResult::kStarted:
        sinks_.SetCommActive(true);
        return;
      case CommStartResult::kFailed:
        return;
      case CommStartResult::kPortNotOpened:
        break;
    }
    desktop::Answer answer = desktop::ShowMessage(
        frame_.get(),
        {"Failed to open " + logger_.PortError() + ".\nWould you like to try another port?",
         kAppTitle, desktop::MessageButtons::kYesNo, desktop::MessageIcon::kQuestion});
    if (answer != desktop::Answer::kYes) return;
    RunCommSettingsDialog();
  }
}
