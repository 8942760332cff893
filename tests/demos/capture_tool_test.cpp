// WGImageCapture against the real server: its window offscreen, two acquisitions a run, the
// save question and the bitmap files it writes, with wgsensor saying what the person in front
// of the sensor presents.
#include <signal.h>
#include <stdlib.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "demos/capture/main_frame.h"
#include "demos/capture/resource.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/menu_bar.h"
#include "shared/little_endian.h"
#include "tests/desktop/gui_test.h"
#include "tests/support/kit_fixture.h"

namespace {

using desktop::Answer;
using desktop::FindControl;
using gui_test::RunFor;
using gui_test::WaitUntil;

// A run is two captures by the simulated person; about a second each, allow plenty.
constexpr int kRunBudgetMs = 30000;
constexpr const char* kSaveQuestion = "Would you like to save this image to the selected file?";
constexpr size_t kPixelOffset = 1078;

std::vector<uint8_t> ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The grey levels of a picture the window drew, a row after the other from the top.
std::vector<uint8_t> GreyRows(const QImage& picture) {
  std::vector<uint8_t> grey;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x)
      grey.push_back(static_cast<uint8_t>(qGray(picture.pixel(x, y))));
  }
  return grey;
}

// An event message as the library hands one out, which WGReleaseMessage takes back.
WGEventMessage* TextEvent(uint16_t type, int16_t subCode, const std::string& text) {
  auto* message = static_cast<WGEventMessage*>(malloc(sizeof(WGEventMessage)));
  message->uiMessageType = type;
  message->iSubCode = subCode;
  message->pData = malloc(text.size() + 1);
  memcpy(message->pData, text.c_str(), text.size() + 1);
  return message;
}

class CaptureToolTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    if (HasFatalFailure()) return;
    // The tool's folder for images is made in the user's home.
    setenv("HOME", scratch().c_str(), 1);
    gui_ = std::make_unique<gui_test::Gui>();
    frame_ = std::make_unique<CMainFrame>();
    frame_->show();
  }

  void TearDown() override {
    frame_.reset();
    gui_.reset();
    KitTest::TearDown();
  }

  gui_test::ScriptedModal& modal() { return gui_->modal(); }
  capture::CapturePanel& panel() { return *frame_->Panel(); }
  QPushButton* button(int id) { return FindControl<QPushButton>(frame_.get(), id); }

  void Command(int command) {
    frame_->Commands().Update();
    frame_->Commands().Action(command)->trigger();
  }
  bool Checked(int command) {
    frame_->Commands().Update();
    return frame_->Commands().Action(command)->isChecked();
  }

  // Settings > Output Image File, with `path` chosen in the dialog.
  void ChooseOutputFile(const std::string& path) {
    modal().savedFiles.push_back(path);
    Command(kCmdOutputImageFile);
  }

  // Presses Start and answers the save question; the acquisitions the run went through.
  std::set<uint32_t> Run(Answer answer) {
    modal().answers.push_back(answer);
    const size_t before = modal().messages.size();
    button(kIdStartAcquire)->click();
    std::set<uint32_t> acquisitions;
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (panel().acquisition()) acquisitions.insert(panel().acquisition());
          return modal().messages.size() > before;
        },
        kRunBudgetMs));
    EXPECT_EQ(modal().messages.size(), before + 1);
    if (modal().messages.size() > before) {
      EXPECT_EQ(modal().messages[before].text, kSaveQuestion);
      EXPECT_EQ(modal().messages[before].caption, "WGImageCapture");
      EXPECT_EQ(modal().messages[before].buttons, desktop::MessageButtons::kYesNo);
    }
    return acquisitions;
  }

  void ExpectIdle() {
    EXPECT_EQ(panel().acquisition(), 0u);
    EXPECT_TRUE(button(kIdStartAcquire)->isEnabled());
    EXPECT_FALSE(button(kIdCancel)->isEnabled());
    EXPECT_TRUE(panel().promptWindow()->text().isEmpty());
    EXPECT_TRUE(panel().statusWindow()->text().isEmpty());
  }

  std::string outputPath(const char* name) { return scratch() + "/" + name; }

  std::unique_ptr<gui_test::Gui> gui_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(CaptureToolTest, SavesThe250DpiImageBottomUpAfterTwoAcquisitionsAndNoKeepsTheFile) {
  EXPECT_TRUE(Checked(kCmd250Dpi));
  EXPECT_FALSE(Checked(kCmd1000Dpi));
  EXPECT_FALSE(button(kIdCancel)->isEnabled());
  EXPECT_EQ(frame_->statusText(), QDir::homePath() + "/WhorlgateImage.BMP");

  const std::string path = outputPath("first.BMP");
  ChooseOutputFile(path);
  ASSERT_EQ(modal().saveRequests.size(), 1u);
  const desktop::SaveFileRequest& request = modal().saveRequests[0];
  EXPECT_EQ(request.title, "Enter Output Filename");
  EXPECT_EQ(request.folder, scratch() + "/WGImageCapture Images/");
  EXPECT_TRUE(QDir(QString::fromStdString(request.folder)).exists());
  EXPECT_EQ(request.fileName, "WhorlgateImage.bmp");
  EXPECT_EQ(request.defaultExtension, "BMP");
  EXPECT_EQ(desktop::QtNameFilters(request.filter), "Bitmap File (*.BMP)");
  EXPECT_EQ(frame_->statusText().toStdString(), path);

  // The picture of the tool as the question shows, with the second image on screen.
  QImage shown;
  modal().onMessage = [&](const desktop::MessageRequest&) {
    shown = panel().fingerprintWindow()->grab().toImage();
    EXPECT_TRUE(frame_->grab().save(QStringLiteral(WG_ARTIFACT_DIR "/capture_tool.png")));
  };
  EXPECT_EQ(Run(Answer::kYes).size(), 2u);
  ExpectIdle();

  const std::vector<uint8_t> file = ReadAll(QString::fromStdString(path));
  ASSERT_EQ(file.size(), 17462u);
  EXPECT_EQ(memcmp(file.data(), "BM", 2), 0);
  EXPECT_EQ(LoadU32(&file[2]), 17462u);
  EXPECT_EQ(LoadU32(&file[10]), kPixelOffset);
  EXPECT_EQ(LoadU32(&file[14]), 40u);
  EXPECT_EQ(LoadI32(&file[18]), 128);
  EXPECT_EQ(LoadI32(&file[22]), 128);
  EXPECT_EQ(LoadU16(&file[26]), 1u);
  EXPECT_EQ(LoadU16(&file[28]), 8u);
  EXPECT_EQ(LoadU32(&file[34]), 128u * 128u);
  EXPECT_EQ(LoadU32(&file[54 + 4 * 200]), 0x00C8C8C8u);
  // The rows on disk are the shown rows from the bottom up: the first is the image's last.
  ASSERT_EQ(shown.size(), QSize(128, 128));
  const std::vector<uint8_t> grey = GreyRows(shown);
  EXPECT_NE(memcmp(grey.data(), grey.data() + 127 * 128, 128), 0)
      << "a picture with no rows to tell apart";
  for (int row = 0; row < 128; ++row) {
    ASSERT_EQ(memcmp(&file[kPixelOffset + row * 128], &grey[(127 - row) * 128], 128), 0)
        << "row " << row;
  }

  // A new run counts two acquisitions again; No leaves the file as it was.
  modal().onMessage = nullptr;
  EXPECT_EQ(Run(Answer::kNo).size(), 2u);
  ExpectIdle();
  EXPECT_EQ(ReadAll(QString::fromStdString(path)), file);
}

TEST_F(CaptureToolTest, At1000DpiTheFrameIsMaximisedAndTheFileHolds512Rows) {
  Command(kCmd1000Dpi);
  EXPECT_TRUE(frame_->isMaximized());
  EXPECT_TRUE(Checked(kCmd1000Dpi));
  EXPECT_FALSE(Checked(kCmd250Dpi));
  EXPECT_EQ(panel().fingerprintWindow()->size(), QSize(512, 512));
  // The buttons move right of the largest image.
  EXPECT_EQ(button(kIdStartAcquire)->geometry().left() - panel().frameWidth(), 562 + 2);

  const std::string path = outputPath("large.bmp");
  ChooseOutputFile(path);
  Run(Answer::kYes);
  EXPECT_EQ(panel().fingerprintWindow()->shownSide(), 512);
  const std::vector<uint8_t> file = ReadAll(QString::fromStdString(path));
  ASSERT_EQ(file.size(), 263222u);
  EXPECT_EQ(LoadU32(&file[2]), 263222u);
  EXPECT_EQ(LoadI32(&file[18]), 512);
  EXPECT_EQ(LoadI32(&file[22]), 512);

  Command(kCmd375Dpi);
  EXPECT_FALSE(frame_->isMaximized());
  EXPECT_EQ(panel().fingerprintWindow()->size(), QSize(192, 192));
  // The image shown keeps its size until the next one comes.
  EXPECT_EQ(panel().fingerprintWindow()->shownSide(), 512);
}

TEST_F(CaptureToolTest, CancelDuringTheFirstAcquisitionAbortsItAndClearsTheTexts) {
  sensor({"nothing"});
  button(kIdStartAcquire)->click();
  EXPECT_FALSE(button(kIdStartAcquire)->isEnabled());
  EXPECT_TRUE(button(kIdCancel)->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return !panel().promptWindow()->text().isEmpty(); }, kRunBudgetMs));
  EXPECT_EQ(panel().promptWindow()->text(), "Please place a finger on the Whorlgate sensor.");

  button(kIdCancel)->click();
  ExpectIdle();
  // Nothing more comes of the aborted acquisition, and the server takes the next at once.
  RunFor(300);
  EXPECT_TRUE(modal().messages.empty());
  sensor({"auto"});
  EXPECT_EQ(Run(Answer::kNo).size(), 2u);
}

TEST_F(CaptureToolTest, AStartTheServerRefusesShowsTheErrorBoxAndStaysIdle) {
  stopServer(SIGKILL);
  modal().answers.push_back(Answer::kOk);
  button(kIdStartAcquire)->click();
  ASSERT_EQ(modal().messages.size(), 1u);
  EXPECT_EQ(modal().messages[0].text, "WGImageCapture was not able to initialize image streaming.");
  EXPECT_EQ(modal().messages[0].caption, "Error");
  ExpectIdle();
}

TEST_F(CaptureToolTest, AFileThatCannotBeCreatedIsReported) {
  const std::string path = outputPath("missing folder/image.bmp");
  ChooseOutputFile(path);
  modal().answers = {Answer::kYes, Answer::kOk};
  button(kIdStartAcquire)->click();
  ASSERT_TRUE(WaitUntil([&] { return modal().messages.size() == 2; }, kRunBudgetMs));
  EXPECT_EQ(modal().messages[0].text, kSaveQuestion);
  EXPECT_EQ(modal().messages[1].text,
            "WGImageCapture could not write the image to the file " + path + ".");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  ExpectIdle();
}

TEST(CaptureToolWindows, PaintsThePanelAndCutsALongEndOfViewText) {
  gui_test::Gui gui;
  CMainFrame frame;
  frame.show();
  capture::CapturePanel& panel = *frame.Panel();
  QStringList settings;
  for (QAction* item : frame.Commands().MenuBar()->Menus()[1]->actions()) {
    settings << item->text();
    if (item->menu()) {
      for (QAction* dpi : item->menu()->actions()) settings << "  " + dpi->text();
    }
  }
  EXPECT_EQ(settings, QStringList({"&Output Image File", "Set Image Dpi", "  250 DPI", "  375 DPI",
                                   "  500 DPI", "  1000 DPI"}));

  const QImage picture = panel.grab().toImage();
  const QPoint client(panel.frameWidth(), panel.frameWidth());
  const int a = 178;
  struct Spot {
    QPoint at;
    QColor colour;
  };
  const Spot spots[] = {
      {{10, 10}, QColor(128, 128, 0)},                // the fingerprint window without an image
      {{a + 1, 100}, QColor(0, 0, 0)},                // the rectangle around the text windows
      {{a + 2 + 8, 37 + 8}, QColor(129, 245, 252)},   // the prompt window
      {{a + 2 + 8, 137 + 8}, QColor(255, 213, 213)},  // the status window
  };
  for (const Spot& spot : spots) {
    EXPECT_EQ(picture.pixelColor(client + spot.at), spot.colour)
        << spot.at.x() << ", " << spot.at.y();
  }

  const std::string text(1500, 'x');
  EXPECT_EQ(demo::ShowTransactionMessage(demo::kCaptureToolRules, panel.targets(),
                                         TextEvent(WG_API_END_OF_VIEW, 1, text)),
            WG_API_END_OF_VIEW);
  EXPECT_EQ(panel.statusWindow()->text().toStdString(), text.substr(0, 1023));
  EXPECT_EQ(panel.promptWindow()->text(),
            "Please lift and replace this finger on the Whorlgate sensor.");
}

}  // namespace
