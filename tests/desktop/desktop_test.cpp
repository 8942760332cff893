/*
 * Tests the desktop platform layer on real Qt widgets, each test first creating its own offscreen
 * Gui application. A CommandSet builds the menu bar and toolbar from tables, shares one QAction
 * per command between them, sends triggered commands to one callback and asks another for each
 * command's enabled and checked state. Further tests cover the wrapping menu bar's rows at several
 * widths, controls found by id, calls posted to the window thread with pumping and idle handlers,
 * numbered timers, 8-bit palette bitmaps turned into upright images, and save-file filter strings
 * turned into Qt name filters.
 */
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/desktop/application.h"
#include "platform/desktop/commands.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/dib.h"
#include "platform/desktop/menu_bar.h"
#include "platform/desktop/modal.h"
#include "tests/desktop/gui_test.h"
#include "whorlgate/wg_image.h"

namespace {

using gui_test::Gui;
using gui_test::RunFor;
using gui_test::WaitUntil;

// Each row gives a menu title, an item text and a command id; a null item with id 0 becomes a
// separator, as the Tools menu's second action checks.
constexpr desktop::MenuItem kMenu[] = {
    {"&File", "E&xit", 100},
    {"&Tools", "&Alpha", 201},
    {"&Tools", nullptr, 0},
    {"&Tools", "&Beta", 202},
};
// Each entry pairs a command with a standard icon and an id of 0 becomes a separator; the buttons
// must be the very actions the menus hold.
constexpr desktop::ToolButton kButtons[] = {
    {202, QStyle::SP_MediaPause}, {0, QStyle::SP_CustomBase}, {201, QStyle::SP_DialogSaveButton}};
// A prompt becomes both the tool tip and the status tip of its command's action.
constexpr desktop::CommandPrompt kPrompts[] = {{202, "Runs beta"}};

TEST(DesktopCommands, MenusAndToolbarShareCommandsAndTheirUpdatedStates) {
  Gui gui;
  QMainWindow frame;
  std::vector<int> commands;
  bool betaChecked = false;
  bool alphaEnabled = true;
  // The first callback records each triggered command in order; the second fills the state of one
  // command, so the flags changed below reach the actions only when a menu is about to show or
  // Update runs.
  desktop::CommandSet set(
      &frame, [&](int command) { commands.push_back(command); },
      [&](int command, desktop::CommandState& state) {
        if (command == 201) state.enabled = alphaEnabled;
        if (command == 202) state.checked = betaChecked;
      });
  set.BuildMenuBar(kMenu);
  QToolBar* toolBar = set.BuildToolBar(kButtons);
  set.SetPrompts(kPrompts);

  QList<QMenu*> menus = set.MenuBar()->Menus();
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->title(), "&File");
  QList<QAction*> tools = menus[1]->actions();
  ASSERT_EQ(tools.size(), 3);
  EXPECT_EQ(tools[0]->text(), "&Alpha");
  EXPECT_TRUE(tools[1]->isSeparator());
  EXPECT_EQ(tools[2], set.Action(202));
  EXPECT_EQ(tools[2]->toolTip(), "Runs beta");
  EXPECT_EQ(tools[2]->statusTip(), "Runs beta");
  QList<QAction*> buttons = toolBar->actions();
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[0], set.Action(202)) << "the toolbar button is the menu's command";
  EXPECT_TRUE(buttons[1]->isSeparator());

  alphaEnabled = false;
  betaChecked = true;
  // Emitting the signal refreshes the states just as opening the menu would.
  emit menus[1]->aboutToShow();
  EXPECT_FALSE(set.Action(201)->isEnabled());
  EXPECT_TRUE(set.Action(202)->isChecked());
  betaChecked = false;
  set.Update();
  EXPECT_FALSE(set.Action(202)->isChecked());
  set.Action(202)->trigger();
  EXPECT_FALSE(set.Action(202)->isChecked()) << "a plain command keeps no check mark";
  set.Action(100)->trigger();
  // Only the two triggers reach the command callback; the state refreshes call it for nothing.
  EXPECT_EQ(commands, (std::vector<int>{202, 100}));
}

TEST(DesktopCommands, MenusWrapOntoRowsSoThatEveryTitleShows) {
  Gui gui;
  QMainWindow frame;
  constexpr desktop::MenuItem kManyMenus[] = {
      {"&File", "E&xit", 1},
      {"&Enroll User", "&Polled", 2},
      {"&Validate User ID", "&Polled", 3},
      {"Verify &Template", "&Polled", 4},
      {"&Identify User", "&Polled", 5},
      {"&Database", "&User Admin", 6},
      {"&Help", "&About...", 7},
  };
  desktop::CommandSet set(
      &frame, [](int) {}, [](int, desktop::CommandState&) {});
  set.BuildMenuBar(kManyMenus);
  frame.setCentralWidget(new QWidget);
  frame.show();
  desktop::WrappingMenuBar* bar = set.MenuBar();
  // The rows that show, in the menus' order; false unless every title shows whole on its row,
  // the bar is as high as its rows and the rest of the frame lies below it.
  auto laidOut = [&](std::vector<QMenuBar*>* shown) {
    shown->clear();
    bool whole = true;
    for (QMenu* menu : bar->Menus()) {
      QMenuBar* row = bar->RowOf(menu);
      if (!row) return false;
      const QRect title = row->actionGeometry(menu->menuAction());
      whole = whole && row->isVisible() && !title.isEmpty() && row->rect().contains(title);
      if (shown->empty() || shown->back() != row) shown->push_back(row);
    }
    // With three rows of height h, for example, the bar must be 3h tall and the central widget
    // must start at y = 3h.
    return whole && bar->height() == static_cast<int>(shown->size()) * shown->front()->height() &&
           frame.centralWidget()->y() == bar->height();
  };
  struct Case {
    int width;
    size_t fewestRows, mostRows;
  };
  // The last width repeats the first, so widening the frame again must merge the rows back onto
  // one.
  for (const Case& c : {Case{1000, 1, 1}, Case{400, 2, 3}, Case{200, 3, 6}, Case{1000, 1, 1}}) {
    SCOPED_TRACE(c.width);
    frame.resize(c.width, 300);
    std::vector<QMenuBar*> shown;
    // The rows settle through events after the resize, so the layout is polled rather than read at
    // once.
    EXPECT_TRUE(WaitUntil([&] { return laidOut(&shown); }));
    EXPECT_GE(shown.size(), c.fewestRows);
    EXPECT_LE(shown.size(), c.mostRows);
  }
}

TEST(DesktopControls, ControlsAreFoundByTheirIds) {
  Gui gui;
  QWidget window;
  auto* first = new QWidget(&window);
  auto* inner = new QWidget(first);
  // Ids are found at any depth: 1001 sits on a grandchild of the window, and an id never set gives
  // null.
  desktop::SetControlId(first, 1000);
  desktop::SetControlId(inner, 1001);
  EXPECT_EQ(desktop::FindControl<QWidget>(&window, 1001), inner);
  EXPECT_EQ(desktop::FindControl<QWidget>(&window, 1000), first);
  EXPECT_EQ(desktop::FindControl<QWidget>(&window, 1002), nullptr);
}

TEST(DesktopMessages, QueuedCallsRunOnTheWindowThreadInOrder) {
  Gui gui;
  QObject target;
  std::vector<int> order;
  std::atomic<int> wrongThread{0};
  // Every call is posted from a second thread, yet each must run on the application's thread, in
  // the order posted.
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      desktop::PostToWindowThread(&target, [&, i] {
        if (QThread::currentThread() != gui.app().thread()) ++wrongThread;
        order.push_back(i);
      });
    }
  });
  other.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the window thread handles its events";
  desktop::PumpMessages();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(wrongThread, 0);

  // The target is destroyed between the post and the pump.
  auto* gone = new QObject;
  bool ran = false;
  desktop::PostToWindowThread(gone, [&] { ran = true; });
  delete gone;
  desktop::PumpMessages();
  EXPECT_FALSE(ran) << "a call for a destroyed object is dropped";
}

TEST(DesktopMessages, PumpMessagesReturnsAtOnceAndLeavesAQuitPending) {
  Gui gui;
  bool pumpReturned = false;
  bool laterCallRan = false;
  // Inside the running loop a quit is requested, a zero-delay call is queued and the pump runs;
  // the pump must return at once without swallowing the quit.
  QTimer::singleShot(0, &gui.app(), [&] {
    QCoreApplication::quit();
    QTimer::singleShot(0, &gui.app(), [&] { laterCallRan = true; });
    desktop::PumpMessages();
    pumpReturned = true;
  });
  // Fails the test instead of hanging it when the quit got lost.
  QTimer::singleShot(5000, &gui.app(), [] { QCoreApplication::exit(7); });
  // Exec gives 0 only when the quit made before the pump still ended the loop; 7 means the
  // five-second fallback ended it.
  EXPECT_EQ(gui.app().exec(), 0);
  EXPECT_TRUE(pumpReturned);
  EXPECT_TRUE(laterCallRan) << "the pump handled what was queued";
}

TEST(DesktopMessages, IdleHandlersRunWhenTheQueueRunsEmpty) {
  Gui gui;
  int idle = 0;
  int eventsHandledBeforeFirstIdle = -1;
  int events = 0;
  // Records how many of the 20 posted calls had run when idle time first came.
  gui.app().AddIdleHandler([&] {
    if (++idle == 1) eventsHandledBeforeFirstIdle = events;
  });
  bool removedRan = false;
  // The id that AddIdleHandler returns is handed straight to RemoveIdleHandler, so that handler
  // must never run.
  gui.app().RemoveIdleHandler(gui.app().AddIdleHandler([&] { removedRan = true; }));
  QObject target;
  for (int i = 0; i < 20; ++i) desktop::PostToWindowThread(&target, [&] { ++events; });
  QTimer::singleShot(100, &gui.app(), [] { QCoreApplication::quit(); });
  gui.app().exec();
  EXPECT_GE(idle, 1);
  EXPECT_EQ(eventsHandledBeforeFirstIdle, 20) << "idle time comes once the queue is empty";
  EXPECT_FALSE(removedRan);
}

TEST(DesktopTimers, NumberedTimersTickRestartAndStop) {
  Gui gui;
  QObject owner;
  std::vector<int> ticks;
  // The callback receives the id of each timer that ticks.
  desktop::WindowTimers timers(&owner, [&](int id) { ticks.push_back(id); });
  timers.Set(1, 10);
  timers.Set(2, 10);
  timers.Set(2, 100000);  // the same id again: restarted with the new period
  ASSERT_TRUE(WaitUntil([&] { return ticks.size() >= 3; }));
  // Only timer 1 ticks, since timer 2 now waits 100 seconds.
  for (int id : ticks) EXPECT_EQ(id, 1);
  EXPECT_TRUE(timers.Running(2));
  timers.Kill(1);
  EXPECT_FALSE(timers.Running(1));
  size_t seen = ticks.size();
  // After the kill, 80 ms of events must bring no further ticks.
  RunFor(80);
  EXPECT_EQ(ticks.size(), seen);
}

// A 3 x 2 bitmap: rows of 3 pixels padded to 4 bytes, the palette in blue, green, red order.
struct SmallDib {
  WGBitmapHeader header{};
  // Each row holds three palette indices and one pad byte, 0xEE, which never shows as a pixel.
  uint8_t pixels[8] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};

  explicit SmallDib(int32_t height) {
    header.info.uiHeaderSize = WG_BITMAP_INFO_HEADER_SIZE;
    header.info.iWidth = 3;
    header.info.iHeight = height;
    header.info.usPlanes = 1;
    header.info.usBitCount = 8;
    for (int i = 0; i < WG_BITMAP_PALETTE_ENTRIES; ++i) {
      // Entry i stores blue 3i, green 2i and red i, so index i draws as qRgb(i, 2i, 3i); index 4,
      // for example, gives (4, 8, 12).
      header.aPalette[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 2),
                            static_cast<uint8_t>(i), 0};
    }
  }
};

TEST(DesktopDib, RowsComeOutUprightWithThePaletteColours) {
  Gui gui;
  struct Case {
    int32_t height;
    uint8_t topRowFirstIndex;
  };
  // Negative height: the first stored row is the top one; positive: the bottom one.
  for (Case c : {Case{-2, 1}, Case{2, 4}}) {
    SmallDib dib(c.height);
    QImage image = desktop::DibToImage(dib.header, dib.pixels);
    ASSERT_EQ(image.size(), QSize(3, 2)) << c.height;
    uint8_t i = c.topRowFirstIndex;
    EXPECT_EQ(image.pixel(0, 0), qRgb(i, i * 2, i * 3)) << c.height;
    EXPECT_EQ(image.pixel(2, 0), qRgb(i + 2, (i + 2) * 2, (i + 2) * 3)) << c.height;
    // J is the first index of the other row.
    uint8_t j = c.topRowFirstIndex == 1 ? 4 : 1;
    EXPECT_EQ(image.pixel(0, 1), qRgb(j, j * 2, j * 3)) << c.height;
  }

  SmallDib dib(-2);
  QImage canvas(6, 4, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  QPainter painter(&canvas);
  // The 3 x 2 bitmap fills the 6 x 4 canvas, so pixel (5, 3) comes from the last pixel of the
  // bottom row, index 6, which gives qRgb(6, 12, 18).
  desktop::StretchDib(painter, QRect(0, 0, 6, 4), dib.header, dib.pixels);
  painter.end();
  EXPECT_EQ(canvas.pixel(5, 3), qRgb(6, 12, 18)) << "stretched onto the whole target";
}

TEST(DesktopDib, RefusesBitmapsItCannotDraw) {
  Gui gui;
  struct Case {
    const char* what;
    void (*spoil)(WGBitmapInfoHeader&);
  };
  // Each case spoils one field of a header that otherwise converts, and each must give a null
  // image.
  const Case cases[] = {
      {"24 bits", [](WGBitmapInfoHeader& h) { h.usBitCount = 24; }},
      {"compressed", [](WGBitmapInfoHeader& h) { h.uiCompression = 1; }},
      {"no rows", [](WGBitmapInfoHeader& h) { h.iHeight = 0; }},
      {"huge", [](WGBitmapInfoHeader& h) { h.iWidth = 1 << 30; }},
      {"short header", [](WGBitmapInfoHeader& h) { h.uiHeaderSize = 12; }},
  };
  for (const Case& c : cases) {
    SmallDib dib(2);
    c.spoil(dib.header.info);
    EXPECT_TRUE(desktop::DibToImage(dib.header, dib.pixels).isNull()) << c.what;
  }
}

TEST(DesktopModal, SaveFileFiltersBecomeQtNameFilters) {
  struct Case {
    const char* filter;
    const char* expected;
  };
  // The descriptions lose their surrounding spaces and are joined with ";;"; a description without
  // patterns in parentheses gets its patterns appended, ';' becoming a space; an empty filter
  // gives an empty result.
  const Case cases[] = {
      {" Log Files (*.txt) |*.txt|  All Files (*.*) |*.*||", "Log Files (*.txt);;All Files (*.*)"},
      {"Bitmap File (*.BMP)|*.BMP||", "Bitmap File (*.BMP)"},
      {"Pictures|*.bmp;*.png||", "Pictures (*.bmp *.png)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::QtNameFilters(c.filter), c.expected) << c.filter;
}

}  // namespace
