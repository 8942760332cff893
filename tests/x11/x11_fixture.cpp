/*
 * Drives a program's windows with real X input and checks what the window manager and the screen
 * show. A window counts as framed once it is visible, exposed and has reported frame extents, and
 * OuterFrame adds those extents to the widget's geometry. The menu helpers build on one another:
 * FindMenu locates a title on a visible bar, OpenMenu clicks it and waits for the menu, Choose
 * then clicks an item, and ExpectDialogsWhole registers a ModalWatcher handler before each Choose
 * so the dialog is worked as soon as it appears. Failures are recorded through gtest, and the
 * helpers return null or false so callers can stop.
 */
#include "tests/x11/x11_fixture.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "platform/desktop/controls.h"
#include "platform/desktop/window_frame.h"

namespace x11 {

using gui_test::WaitUntil;

// All four conditions must hold in the same poll, so a visible, exposed window whose decorations
// the window manager has not yet reported keeps the wait going.
bool WaitUntilFramed(QWidget* window, int budgetMs) {
  return WaitUntil(
      [window] {
        return window->isVisible() && window->windowHandle() &&
               window->windowHandle()->isExposed() && desktop::FrameExtents(window);
      },
      budgetMs);
}

QRect OuterFrame(const QWidget* window) {
  // With no reported extents the margins are zero and the bare geometry comes back. Example:
  // geometry 100,50 300x200 with margins 2,24,2,2 gives 98,26 304x226.
  return window->geometry().marginsAdded(desktop::FrameExtents(window).value_or(QMargins()));
}

void ExpectFrameCentred(QWidget* window, QSize size) {
  const QRect work = window->screen()->availableGeometry();
  // Integer division rounds the offset down. Example: a 1024x768 work area and a 500x331 frame
  // expect the top-left at 262,218, since (768-331)/2 is 218.5.
  const QRect expected(work.topLeft() + QPoint((work.width() - size.width()) / 2,
                                               (work.height() - size.height()) / 2),
                       size);
  EXPECT_TRUE(WaitUntil([&] { return OuterFrame(window) == expected; }, 3000))
      << "the frame is at " << OuterFrame(window).x() << "," << OuterFrame(window).y() << ", "
      << OuterFrame(window).width() << "x" << OuterFrame(window).height();
}

QMenu* MenuTitle::menu() const {
  // A MenuTitle from a failed FindMenu has a null action, so this yields null rather than
  // dereferencing it.
  return action ? action->menu() : nullptr;
}

MenuTitle FindMenu(QWidget* frame, const QString& title) {
  // Only visible bars count, and the first action whose text matches, '&' included, wins.
  for (QMenuBar* bar : frame->findChildren<QMenuBar*>()) {
    if (!bar->isVisible()) continue;
    for (QAction* action : bar->actions()) {
      if (action->text() == title) return {bar, action};
    }
  }
  return {};
}

void ExpectMenusShowAndOpen(gui_test::XSession& x, QWidget* frame,
                            const std::vector<QString>& titles) {
  for (const QString& title : titles) {
    SCOPED_TRACE(title.toStdString());
    MenuTitle found = FindMenu(frame, title);
    ASSERT_NE(found.bar, nullptr) << "no menu bar that shows has the menu";
    // The whole title lies on its bar, and the bar inside the frame: nothing behind an
    // overflow button, nothing cut by the frame's edge.
    const QRect place = found.bar->actionGeometry(found.action);
    // An empty rectangle, or one outside the bar, means the title is not laid out on the bar where
    // a person could click it.
    EXPECT_TRUE(!place.isEmpty() && found.bar->rect().contains(place))
        << "title at " << place.x() << "," << place.y() << " " << place.width() << "x"
        << place.height() << " on a bar " << found.bar->width() << " wide";
    const QRect onFrame(found.bar->mapTo(frame, place.topLeft()), place.size());
    EXPECT_TRUE(frame->rect().contains(onFrame));
    // Clicking a title that is not wholly on the bar would miss it, so after recording the failure
    // the loop moves on to the next title.
    if (!found.bar->rect().contains(place)) continue;

    x.Click(found.bar, place);
    EXPECT_TRUE(WaitUntil([&] { return found.menu()->isVisible(); })) << "a click does not open it";
    x.Key("Escape");
    ASSERT_TRUE(WaitUntil([&] { return !found.menu()->isVisible(); }));
    // A click leaves the bar ready for the keyboard; a second Escape lets go of it.
    x.Key("Escape");

    const QKeySequence mnemonic = QKeySequence::mnemonic(title);
    ASSERT_FALSE(mnemonic.isEmpty());
    // The mnemonic comes from the '&' in the title. Example: "&File" gives a sequence whose last
    // '+' section is "F", lowered to "f", so the key sent is "alt+f".
    const QString letter = mnemonic.toString().section('+', -1).toLower();
    x.Key("alt+" + letter.toStdString());
    EXPECT_TRUE(WaitUntil([&] { return found.menu()->isVisible(); }))
        << "Alt+" << letter.toStdString() << " does not open it";
    x.Key("Escape");
    ASSERT_TRUE(WaitUntil([&] { return !found.menu()->isVisible(); }));
    x.Key("Escape");
  }
}

QMenu* OpenMenu(gui_test::XSession& x, QWidget* frame, const QString& title) {
  MenuTitle found = FindMenu(frame, title);
  if (!found.bar) {
    ADD_FAILURE() << "no menu " << title.toStdString() << " shows";
    return nullptr;
  }
  x.Click(found.bar, found.bar->actionGeometry(found.action));
  QMenu* menu = found.menu();
  // The menu must also be exposed, so that later clicks and screen grabs land on pixels that are
  // actually shown.
  if (!WaitUntil([menu] {
        return menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed();
      })) {
    ADD_FAILURE() << "menu " << title.toStdString() << " does not open";
    return nullptr;
  }
  return menu;
}

void Choose(gui_test::XSession& x, QWidget* frame, const QString& menuTitle,
            const QString& itemText) {
  QMenu* menu = OpenMenu(x, frame, menuTitle);
  if (!menu) return;
  for (QAction* item : menu->actions()) {
    if (item->text() != itemText) continue;
    // Only the first item whose text matches exactly is clicked, and item texts keep their '&' and
    // any trailing "...".
    x.Click(menu, menu->actionGeometry(item));
    return;
  }
  ADD_FAILURE() << "no item " << itemText.toStdString() << " in " << menuTitle.toStdString();
}

QImage GrabScreen(const QRect& rect) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage last;
  // A window's pixels reach the screen once it has painted; two grabs alike say it has.
  for (int tries = 0; tries < 100; ++tries) {
    gui_test::RunFor(20);
    QImage now = screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
    if (!last.isNull() && now == last) return now;
    last = now;
  }
  ADD_FAILURE() << "the screen does not settle";
  return last;
}

bool SyncInput(gui_test::XSession& x, QWidget* widget) {
  const QRect place(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  // A pointer already over the widget would give no new enter event, so it is first moved 4 pixels
  // above and left of the widget and the wait checks that the widget has seen it leave.
  if (widget->underMouse()) {
    x.MovePointer(place.topLeft() - QPoint(4, 4));
    if (!WaitUntil([widget] { return !widget->underMouse(); })) return false;
  }
  x.MovePointer(place.center());
  return WaitUntil([widget] { return widget->underMouse(); });
}

}  // namespace x11

namespace x11 {

void ExpectDialogsWhole(gui_test::XSession& x, gui_test::ModalWatcher& watcher, QWidget* frame,
                        const std::vector<DialogCommand>& dialogs) {
  for (const DialogCommand& dialog : dialogs) {
    SCOPED_TRACE(dialog.caption.toStdString());
    bool seen = false;
    // The handler holds `seen` and `dialog` by reference, so each iteration's wait below must end
    // before the loop moves on.
    watcher.handlers.push_back([&](QWidget* shown) {
      seen = true;
      EXPECT_EQ(shown->windowTitle(), dialog.caption);
      EXPECT_EQ(gui_test::ClippedTexts(shown), std::vector<std::string>{});
      // Buttons are looked up by an object name made from their id. Cancel is preferred, and OK is
      // used only when there is no Cancel.
      auto* close = shown->findChild<QPushButton*>(QString::number(desktop::kIdCancel));
      if (!close) close = shown->findChild<QPushButton*>(QString::number(desktop::kIdOk));
      ASSERT_NE(close, nullptr);
      x.Click(close);
    });
    Choose(x, frame, dialog.menu, dialog.item);
    // Both must hold: the handler has run, and no modal dialog remains open.
    EXPECT_TRUE(WaitUntil([&] { return seen && !QApplication::activeModalWidget(); }));
  }
  EXPECT_EQ(watcher.unexpected, std::vector<std::string>{});
}

}  // namespace x11
