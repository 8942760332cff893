// Ventolog in a real X server under a real window manager: where its window stands, its menus
// with their check marks as the screen shows them, its dialogs, a trace line too long for the
// window, and logging to a pseudo-terminal at a rate the classic serial interface has no name
// for.
#include <pty.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>

#include <string>
#include <vector>

#include "platform/desktop/controls.h"
#include "platform/serial_speed.h"
#include "tests/ventolog/viewer_fixture.h"
#include "tests/x11/x11_fixture.h"
#include "ventolog/comm_settings_dlg.h"

namespace {

using desktop::FindControl;
using gui_test::WaitUntil;

class VentologX11Test : public ViewerTest {
 protected:
  VentologX11Test() : ViewerTest(gui_test::Screen::kX11) {}

  void SetUp() override {
    ViewerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    watcher_ = std::make_unique<gui_test::ModalWatcher>(x());
    // COM1 cannot carry a line; COM2 is a pseudo-terminal, whose other end the test holds.
    setenv("WHORLGATE_COM1", "/dev/null", 1);
    char device[128];
    ASSERT_EQ(openpty(&master_, &slave_, device, nullptr, nullptr), 0);
    setenv("WHORLGATE_COM2", device, 1);
  }
  void TearDown() override {
    watcher_.reset();
    ViewerTest::TearDown();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Starts the viewer and waits until it shows, framed and with the keyboard.
  void Show() {
    StartViewer();
    ASSERT_TRUE(x11::WaitUntilFramed(frame()));
    ASSERT_TRUE(WaitUntil([this] { return frame()->isActiveWindow(); }));
  }

  gui_test::XSession& x() { return gui().x(); }
  gui_test::ModalWatcher& watcher() { return *watcher_; }

  // The settings dialog's handler: `port` chosen from its list with the pointer, then OK.
  std::function<void(QWidget*)> ChoosePort(const QString& port) {
    return [this, port](QWidget* dialog) {
      auto* ports = FindControl<QComboBox>(dialog, kIdPortList);
      x().Click(ports);
      ASSERT_TRUE(WaitUntil([&] { return ports->view()->isVisible(); }));
      const QModelIndex entry = ports->model()->index(ports->findText(port), 0);
      x().Click(ports->view()->viewport(), ports->view()->visualRect(entry));
      ASSERT_TRUE(WaitUntil([&] { return ports->currentText() == port; }));
      x().Click(FindControl<QPushButton>(dialog, desktop::kIdOk));
    };
  }

  std::unique_ptr<gui_test::ModalWatcher> watcher_;
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(VentologX11Test, TheWindowStandsWhereItsSettingsSayAndEveryMenuShowsAndOpens) {
  Show();
  // A tenth and an eighth of the screen from its corner, the frame's corner; four fifths and
  // three quarters of the screen inside the window manager's borders.
  const QSize screen(gui_test::XSession::kScreenWidth, gui_test::XSession::kScreenHeight);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return x11::OuterFrame(frame()).topLeft() ==
               QPoint(screen.width() / 10, screen.height() / 8);
      },
      3000))
      << "the frame is at " << x11::OuterFrame(frame()).x() << "," << x11::OuterFrame(frame()).y();
  EXPECT_EQ(frame()->size(), QSize(screen.width() / 5 * 4, screen.height() / 4 * 3));
  x11::ExpectMenusShowAndOpen(x(), frame(), {"&File", "&Help", "&Options"});
}

TEST_F(VentologX11Test, LiveLinesShowInTheListsColours) {
  RegWriteNumber(registry(), kFrameLayoutKey, kSizeXValue, 640);
  RegWriteNumber(registry(), kFrameLayoutKey, kSizeYValue, 360);
  Show();
  viewer().Filters() = {0xFFFFFFFFu, 0xFFFFFFFFu};
  Emit("ENTERING WhorlgateInit", 1, TRACE_WHERE_RPC_DLL, TRACE_TYPE_ENTER);
  Emit("WhorlgateInit: returning WG_OK", 1, TRACE_WHERE_RPC_DLL, TRACE_TYPE_API_RESULT);
  Emit("frame", 12);
  ASSERT_TRUE(WaitForLines(14));
  const QImage picture = x11::GrabScreen(x11::OuterFrame(frame()));
  const QPoint corner = list()->viewport()->mapToGlobal(
      QPoint(list()->viewport()->width() - 3, list()->viewport()->height() - 3));
  EXPECT_EQ(picture.pixelColor(corner - x11::OuterFrame(frame()).topLeft()), QColor(32, 96, 112))
      << "the list's own background";
  picture.save(QStringLiteral(WG_ARTIFACT_DIR "/ventolog_x11.png"));
}

TEST_F(VentologX11Test, EveryDialogShowsItsTextsWhole) {
  RegWriteText(registry(), kCommPortSettingsKey, kCommPortValue, "COM2");
  Show();
  x11::ExpectDialogsWhole(x(), watcher(), frame(),
                          {{"&Options", "Setup Procedure Filter", "Filter Type Setup"},
                           {"&Options", "Setup Type Filter", "Filter Type Setup"},
                           {"&Options", "Log To Comm Port...", "Dialog"},
                           {"&Help", "&About Ventolog...", "About Ventolog"}});
}

TEST_F(VentologX11Test, LoggingAndPauseShowTheCheckMarkThatTheirMenuItemsPromise) {
  RegWriteText(registry(), kOptionsKey, kStartupLogFileNameValue,
               (scratch() + "/trace.txt").c_str());
  RegWriteText(registry(), kCommPortSettingsKey, kCommPortValue, "COM2");
  Show();
  x11::Choose(x(), frame(), "&Options", "Pause Trace Listing");
  ASSERT_TRUE(WaitUntil([&] { return frame()->Commands().Action(kCmdPause)->isChecked(); }));
  watcher().handlers.push_back(
      [this](QWidget* dialog) { x().Click(FindControl<QPushButton>(dialog, desktop::kIdOk)); });
  x11::Choose(x(), frame(), "&Options", "Log To Comm Port...");
  ASSERT_TRUE(WaitUntil([&] { return frame()->Commands().Action(kCmdLogToComm)->isChecked(); }));

  QMenu* options = x11::OpenMenu(x(), frame(), "&Options");
  ASSERT_NE(options, nullptr);
  const QImage shown = x11::GrabScreen(QRect(options->mapToGlobal(QPoint(0, 0)), options->size()));
  shown.save(QStringLiteral(WG_ARTIFACT_DIR "/ventolog_options_x11.png"));
  // The part of an item left of its text, where a check mark goes, clear of the menu's border.
  auto gutter = [&](int command) {
    const QRect item = options->actionGeometry(frame()->Commands().Action(command));
    return shown.copy(item.x() + 2, item.y() + 2, item.height() - 4, item.height() - 4);
  };
  const QImage mark = gutter(kCmdLogToComm);
  EXPECT_NE(mark, gutter(kCmdInternalTrace)) << "an item that is on shows a mark";
  EXPECT_EQ(gutter(kCmdLogToFile), mark) << "Log To File.. shows the same mark";
  EXPECT_EQ(gutter(kCmdPause), mark) << "Pause Trace Listing shows the same mark";
  // An item that is off shows nothing there, whether or not the toolbar gives it a picture.
  EXPECT_EQ(gutter(kCmdClear), gutter(kCmdInternalTrace));
  x().Key("Escape");
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
}

TEST_F(VentologX11Test, ALineLongerThanTheWindowIsReadToItsEndByScrollingSideways) {
  Show();
  std::string longText = "WGRPC: begins here,";
  while (longText.size() < 230) longText += " and goes on";
  longText += " ENDS HERE";
  // The long line among short ones, each shown before the next comes: the list's width must
  // follow its longest line, not the line last laid out.
  Append(TRACE_WHERE_FRAMEWORK, TRACE_TYPE_FATAL, "WGRPC: a short line", 1);
  ASSERT_TRUE(WaitForLines(1));
  Append(TRACE_WHERE_FRAMEWORK, TRACE_TYPE_FATAL, longText, 2);
  ASSERT_TRUE(WaitForLines(2));
  Append(TRACE_WHERE_FRAMEWORK, TRACE_TYPE_FATAL, "WGRPC: another short line", 3);
  ASSERT_TRUE(WaitForLines(3));
  const QString line = list()->item(1)->text();
  ASSERT_TRUE(line.endsWith(QStringLiteral("ENDS HERE")));

  QScrollBar* sideways = list()->horizontalScrollBar();
  ASSERT_TRUE(WaitUntil([&] { return sideways->isVisible() && sideways->maximum() > 0; }))
      << "no horizontal scroll bar";
  // Page by page to the right, as a click beside the slider does.
  const QPoint besideSlider(sideways->width() - sideways->height() - 3, sideways->height() / 2);
  for (int page = 0; page < 20 && sideways->value() < sideways->maximum(); ++page) {
    const int before = sideways->value();
    x().Click(sideways->mapToGlobal(besideSlider));
    ASSERT_TRUE(WaitUntil([&] { return sideways->value() != before; }));
  }
  ASSERT_EQ(sideways->value(), sideways->maximum());
  // The whole line is laid out, not cut short, and its end lies inside the list.
  const QRect place = list()->visualItemRect(list()->item(1));
  EXPECT_GE(place.width(), list()->fontMetrics().horizontalAdvance(line));
  EXPECT_LE(place.right(), list()->viewport()->width() + 1);
  EXPECT_GT(place.right(), list()->viewport()->width() / 2);
}

TEST_F(VentologX11Test, ARateOfTheSettingsDialogOpensThePortAndARefusedPortSaysWhy) {
  RegWriteText(registry(), kCommPortSettingsKey, kCommPortValue, "COM1");
  RegWriteNumber(registry(), kCommPortSettingsKey, kBaudRateValue, 256000);
  Show();
  // COM1 first: the settings dialog's OK, the question naming what is wrong with the port and
  // Yes; then COM2 in the dialog shown again.
  watcher().handlers.push_back([this](QWidget* dialog) {
    EXPECT_EQ(FindControl<QComboBox>(dialog, kIdBaudRateList)->currentText(), "256000");
    x().Click(FindControl<QPushButton>(dialog, desktop::kIdOk));
  });
  watcher().Answer(QMessageBox::Yes);
  watcher().handlers.push_back(ChoosePort("COM2"));
  x11::Choose(x(), frame(), "&Options", "Log To Comm Port...");
  ASSERT_TRUE(
      WaitUntil([&] { return watcher().handlers.empty() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(watcher().boxTexts,
            std::vector<std::string>{"Failed to open COM1 (/dev/null): not a serial device.\n"
                                     "Would you like to try another port?"});
  EXPECT_EQ(watcher().unexpected, std::vector<std::string>{});
  EXPECT_TRUE(WaitUntil([&] { return frame()->Commands().Action(kCmdLogToComm)->isChecked(); }));
  uint32_t input = 0, output = 0;
  ASSERT_TRUE(platform::GetLineSpeed(slave_, &input, &output));
  EXPECT_EQ(output, 256000u);
  EXPECT_EQ(input, 256000u);
}

}  // namespace
