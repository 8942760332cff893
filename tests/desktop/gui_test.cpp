/*
 * Implements the GUI test helpers. Gui picks the Qt platform through QT_QPA_PLATFORM before it
 * creates the application, so no other application may exist yet. WaitUntil and RunFor turn the
 * event loop in slices of at most 10 ms with a 2 ms sleep between them. ModalWatcher polls every
 * 20 ms for an active modal window and hands each new one to the next queued handler. ClippedTexts
 * measures the text of labels, buttons and read-only fields against the room their style leaves,
 * and each control's place against the window's rectangle.
 */
#include "tests/desktop/gui_test.h"

#include <cstdlib>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace gui_test {

Gui::Gui(Screen screen) {
  // When the X session fails, app_ stays null and only skipReason_ is set, so app() must not be
  // called.
  if (screen == Screen::kX11) {
    x_ = std::make_unique<XSession>();
    if (!x_->error().empty()) {
      skipReason_ = "no X session: " + x_->error();
      return;
    }
    // The variable is set before the application is constructed, since Qt reads it when the
    // application starts.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  app_ = std::make_unique<desktop::Application>(argc_, argv_);
  // Only offscreen gets the scripted host; on X the real dialogs run.
  if (screen == Screen::kOffscreen) desktop::SetModalHost(&modal_);
}

Gui::~Gui() {
  // The host is unset before the application goes, and the application before the X session it
  // shows on.
  desktop::SetModalHost(nullptr);
  app_.reset();
  x_.reset();
}

bool WaitUntil(const std::function<bool()>& done, int budgetMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    // The budget is checked only between slices, so a wait can run a little past it.
    if (clock.elapsed() > budgetMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void RunFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

ModalWatcher::ModalWatcher(XSession& x) : x_(x), timer_(new QTimer) {
  QObject::connect(timer_, &QTimer::timeout, [this] { Check(); });
  timer_->start(20);
}

ModalWatcher::~ModalWatcher() {
  delete timer_;
}

void ModalWatcher::Answer(QMessageBox::StandardButton button) {
  // If the next window is not a message box with that button, the test fails and Escape closes the
  // window so its modal loop still ends.
  handlers.push_back([this, button](QWidget* window) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (!box || !box->button(button)) {
      ADD_FAILURE() << "no such button on " << window->windowTitle().toStdString();
      x_.Key("Escape");
      return;
    }
    x_.Click(box->button(button));
  });
}

void ModalWatcher::Check() {
  QWidget* window = QApplication::activeModalWidget();
  // While the last handled window still shows, nothing else is handled: its handler's input
  // arrives later through the window system, and without this check each tick would give the same
  // box another handler.
  if (handled_ && handled_->isVisible()) return;
  handled_ = nullptr;
  // Only a window that shows and has the keyboard takes a person's input.
  if (!window || !window->isVisible() || !window->windowHandle() ||
      !window->windowHandle()->isExposed() || QApplication::activeWindow() != window) {
    return;
  }
  handled_ = window;
  if (auto* box = qobject_cast<QMessageBox*>(window)) boxTexts.push_back(box->text().toStdString());
  if (handlers.empty()) {
    unexpected.push_back(window->windowTitle().toStdString());
    x_.Key("Escape");
    return;
  }
  // The handler leaves the queue before it runs, so each window takes exactly one.
  auto handler = std::move(handlers.front());
  handlers.pop_front();
  handler(window);
}

namespace {

std::string Describe(const QWidget* control, const QString& text) {
  std::string name = control->objectName().isEmpty()
                         ? std::string(control->metaObject()->className())
                         : control->objectName().toStdString();
  return name + " \"" + text.toStdString() + "\"";
}

// The room a button's style leaves for its text, and the text's size with its mnemonic.
QSize ButtonTextRoom(const QAbstractButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  if (qobject_cast<const QCheckBox*>(button)) contents = QStyle::SE_CheckBoxContents;
  if (qobject_cast<const QRadioButton*>(button)) contents = QStyle::SE_RadioButtonContents;
  // The style draws the text in this rectangle and cuts it at its edges.
  return button->style()->subElementRect(contents, &option, button).size();
}

}  // namespace

std::vector<std::string> ClippedTexts(const QWidget* window) {
  std::vector<std::string> clipped;
  const QRect inside = window->rect();
  for (const QWidget* control : window->findChildren<QWidget*>()) {
    if (!control->isVisibleTo(window)) continue;
    QString text;
    QSize need, room;
    if (auto* label = qobject_cast<const QLabel*>(control)) {
      if (label->text().isEmpty()) continue;
      text = label->text();
      room = label->size();
      // A word-wrapped label needs its whole height at its current width; any other label needs
      // its size hint.
      need = label->wordWrap() ? QSize(room.width(), label->heightForWidth(room.width()))
                               : label->sizeHint();
    } else if (auto* button = qobject_cast<const QAbstractButton*>(control)) {
      if (button->text().isEmpty()) continue;
      text = button->text();
      room = ButtonTextRoom(button);
      // With the mnemonic shown, an '&' in the text adds no width.
      need = button->fontMetrics().size(Qt::TextShowMnemonic, text);
    } else if (auto* field = qobject_cast<const QLineEdit*>(control)) {
      // Editable fields and empty read-only ones are skipped.
      if (!field->isReadOnly() || field->text().isEmpty()) continue;
      text = field->text();
      QStyleOptionFrame option;
      option.initFrom(field);
      option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
      QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
      // A field keeps two pixels beside its text on either side.
      room = contents.marginsRemoved(field->textMargins()).adjusted(2, 0, -2, 0).size();
      need = QSize(field->fontMetrics().horizontalAdvance(text), field->fontMetrics().height());
    } else {
      continue;
    }
    if (need.width() > room.width() || need.height() > room.height()) {
      clipped.push_back(Describe(control, text) + " needs " + std::to_string(need.width()) + "x" +
                        std::to_string(need.height()) + ", has " + std::to_string(room.width()) +
                        "x" + std::to_string(room.height()));
    }
    // The control's rectangle is taken in window coordinates and must lie wholly inside the
    // window.
    const QRect place(control->mapTo(window, QPoint(0, 0)), control->size());
    if (!inside.contains(place)) {
      clipped.push_back(Describe(control, text) + " reaches past the window's edge");
    }
  }
  return clipped;
}

}  // namespace gui_test
