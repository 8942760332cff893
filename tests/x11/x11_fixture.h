// What the tests in a real X server share: waiting for the window manager to frame a window,
// finding and opening the menus a person sees, choosing a command from them, and looking at
// the screen's own pixels.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <vector>

#include "tests/desktop/gui_test.h"
#include "tests/support/kit_fixture.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace x11 {

// Waits until `window` shows and the window manager has put its frame around it; false on
// time-out.
bool WaitUntilFramed(QWidget* window, int budgetMs = 10000);
// The whole frame of `window`, decorations included, in screen coordinates, as the window
// manager reports its decorations.
QRect OuterFrame(const QWidget* window);
// Expects the whole frame of `window` to come to `size`, centred on the screen's work area.
void ExpectFrameCentred(QWidget* window, QSize size);

// A menu's title on a menu bar that shows.
struct MenuTitle {
  QMenuBar* bar = nullptr;
  QAction* action = nullptr;
  QMenu* menu() const;
};

// The title `title` (with its '&') on any menu bar of `frame` that shows; a null bar when none
// shows it.
MenuTitle FindMenu(QWidget* frame, const QString& title);

// Each of the menus shows its whole title inside the frame and opens under a click on it and
// under Alt with its mnemonic.
void ExpectMenusShowAndOpen(gui_test::XSession& x, QWidget* frame,
                            const std::vector<QString>& titles);

// Opens the menu with a click on its title and waits until it shows; null when it does not.
QMenu* OpenMenu(gui_test::XSession& x, QWidget* frame, const QString& title);
// Clicks the menu's title and then its item, as a person chooses a command. Returns once the
// click on the item is sent; what the command shows is worked by a gui_test::ModalWatcher.
void Choose(gui_test::XSession& x, QWidget* frame, const QString& menu, const QString& item);

// The screen's pixels in `rect` (screen coordinates) once they have settled.
QImage GrabScreen(const QRect& rect);

// Waits until the pointer and key events sent so far have reached the program: the pointer is
// moved onto `widget` and the wait ends when the widget sees it there.
bool SyncInput(gui_test::XSession& x, QWidget* widget);

// A dialog that a menu command opens.
struct DialogCommand {
  QString menu, item, caption;
};
// Opens each dialog from its menu and checks that it shows every text whole, then closes it
// with Cancel, or OK where it has no Cancel.
void ExpectDialogsWhole(gui_test::XSession& x, gui_test::ModalWatcher& watcher, QWidget* frame,
                        const std::vector<DialogCommand>& dialogs);

// A program's main frame on a real screen of its own, against the real server: shown, framed
// by the window manager and holding the keyboard focus when the test begins.
template <typename Frame>
class FrameTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    if (HasFatalFailure()) return;
    gui_ = std::make_unique<gui_test::Gui>(gui_test::Screen::kX11);
    if (!gui_->skipReason().empty()) GTEST_SKIP() << gui_->skipReason();
    watcher_ = std::make_unique<gui_test::ModalWatcher>(x());
    frame_ = std::make_unique<Frame>();
    frame_->show();
    ASSERT_TRUE(WaitUntilFramed(frame_.get()));
    ASSERT_TRUE(gui_test::WaitUntil([this] { return frame_->isActiveWindow(); }));
  }
  void TearDown() override {
    frame_.reset();
    watcher_.reset();
    gui_.reset();
    KitTest::TearDown();
  }

  gui_test::XSession& x() { return gui_->x(); }
  gui_test::ModalWatcher& watcher() { return *watcher_; }
  Frame& frame() { return *frame_; }

  std::unique_ptr<gui_test::Gui> gui_;
  std::unique_ptr<gui_test::ModalWatcher> watcher_;
  std::unique_ptr<Frame> frame_;
};

}  // namespace x11
