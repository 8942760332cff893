/*
 * Builds the capture tool's frame. A command set turns the menu table into a menu bar, routes each
 * command to OnCommand and asks OnUpdateCommand for check states whenever Update runs. The four
 * DPI commands are moved into a Set Image Dpi submenu and mapped to image size settings by their
 * place in kDpiCommands. Choosing one stores the setting, maximises the frame only for the largest
 * and lays out the capture panel again. The status bar's first pane shows the output file, which
 * ChooseOutputFile replaces after a save dialog.
 */
#include "demos/capture/main_frame.h"

#include <QDir>
#include <QMenu>
#include <QStatusBar>

#include "demos/capture/image_sizes.h"
#include "demos/capture/resource.h"
#include "demos/common/about_box.h"
#include "demos/common/frame_placement.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/menu_bar.h"
#include "platform/desktop/modal.h"

namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 400;

constexpr const char* kSettingsMenu = "&Settings";
constexpr const char* kDpiMenu = "Set Image Dpi";

constexpr desktop::MenuItem kMenu[] = {
    {"&File", "E&xit", kCmdAppExit},
    {kSettingsMenu, "&Output Image File", kCmdOutputImageFile},
    {kSettingsMenu, "250 DPI", kCmd250Dpi},
    {kSettingsMenu, "375 DPI", kCmd375Dpi},
    {kSettingsMenu, "500 DPI", kCmd500Dpi},
    {kSettingsMenu, "1000 DPI", kCmd1000Dpi},
    {"&Help", "&About WGImageCapture...", kCmdAppAbout},
};

// The DPI commands by image size setting.
constexpr int kDpiCommands[] = {kCmd250Dpi, kCmd375Dpi, kCmd500Dpi, kCmd1000Dpi};
// SettingOf relies on the table having one command per image size, in the same order.
static_assert(std::size(kDpiCommands) == std::size(capture::kImageSizes));

// For example, kCmd500Dpi is found at index 2, the 500 DPI setting; any command not in the table
// gives -1.
int SettingOf(int command) {
  for (int setting = 0; setting < capture::kImageSizeCount; ++setting) {
    if (kDpiCommands[setting] == command) return setting;
  }
  return -1;
}

// The lock-key indicators of the status bar; Qt cannot read the keys' states, so they show
// their names greyed, as the panes look while their keys are off.
constexpr const char* kIndicators[] = {"CAP", "NUM", "SCRL"};

}  // namespace

CMainFrame::CMainFrame()
    : commands_(
          this, [this](int command) { OnCommand(command); },
          [this](int command, desktop::CommandState& state) { OnUpdateCommand(command, state); }) {
  setWindowTitle(QString::fromLatin1(kAppTitle));
  setWindowIcon(demo::DemoIcon());
  commands_.BuildMenuBar(kMenu);
  MoveDpiItemsToSubmenu();

  panel_ = new capture::CapturePanel(this);
  desktop::SetControlId(panel_, demo::kIdFirstPane);
  setCentralWidget(panel_);

  QStatusBar* bar = statusBar();
  desktop::SetControlId(bar, kIdStatusBar);
  statusText_ = new QLabel(bar);
  bar->addWidget(statusText_, 1);
  for (const char* indicator : kIndicators) {
    auto* pane = new QLabel(QString::fromLatin1(indicator), bar);
    pane->setEnabled(false);
    bar->addPermanentWidget(pane);
  }

  resize(kFrameWidth, kFrameHeight);
  // The panel is laid out for the start setting 0 before the frame is shown.
  panel_->SetImageSize(imageSize_);
  statusText_->setText(panel_->outputFile());
  // Running Update once here makes the 250 DPI item start checked.
  commands_.Update();
}

void CMainFrame::MoveDpiItemsToSubmenu() {
  // The menu table has no nesting: the DPI items are built into Settings and moved down.
  for (QMenu* settings : commands_.MenuBar()->Menus()) {
    if (settings->title() != QString::fromLatin1(kSettingsMenu)) continue;
    QMenu* dpi = settings->addMenu(QString::fromLatin1(kDpiMenu));
    for (int command : kDpiCommands) {
      QAction* action = commands_.Action(command);
      settings->removeAction(action);
      dpi->addAction(action);
    }
    // The moved items are refreshed as the submenu opens, so its check mark follows imageSize_.
    connect(dpi, &QMenu::aboutToShow, this, [this] { commands_.Update(); });
  }
}

void CMainFrame::OnCommand(int command) {
  if (int setting = SettingOf(command); setting >= 0) {
    ApplyImageSize(setting);
    return;
  }
  switch (command) {
    case kCmdAppExit:
      close();
      break;
    case kCmdAppAbout: {
      demo::AboutBox about(this, QStringLiteral("About WGImageCapture"),
                           {QStringLiteral("WGImageCapture Version 1.0")});
      desktop::RunDialog(about);
      break;
    }
    case kCmdOutputImageFile:
      ChooseOutputFile();
      break;
    default:
      break;
  }
}

void CMainFrame::OnUpdateCommand(int command, desktop::CommandState& state) {
  // Only the DPI items get a state here, and exactly one of them, the current setting, is checked.
  if (int setting = SettingOf(command); setting >= 0) state.checked = setting == imageSize_;
}

void CMainFrame::ApplyImageSize(int setting) {
  imageSize_ = setting;
  // The 512-pixel image of the last setting needs the whole screen; every other setting returns
  // the frame to its normal size.
  if (setting == capture::kLargestImageSize) {
    showMaximized();
  } else {
    showNormal();
  }
  panel_->SetImageSize(setting);
  commands_.Update();
}

void CMainFrame::ChooseOutputFile() {
  // The images get a folder of their own in the user's home; it may exist already.
  const QString folder = QDir::homePath() + QStringLiteral("/WGImageCapture Images/");
  QDir().mkpath(folder);
  desktop::SaveFileRequest request;
  request.title = "Enter Output Filename";
  request.folder = folder.toStdString();
  request.fileName = "WhorlgateImage.bmp";
  request.filter = "Bitmap File (*.BMP)|*.BMP||";
  request.defaultExtension = "BMP";
  request.confirmOverwrite = true;
  std::optional<std::string> chosen = desktop::AskSaveFile(this, request);
  // A cancelled dialog or an empty name keeps the current output file.
  if (!chosen || chosen->empty()) return;
  panel_->SetOutputFile(QString::fromStdString(*chosen));
  statusText_->setText(panel_->outputFile());
}
