// Real widgets in a test: one application object per test, on the offscreen platform with a
// modal host that answers what the code under test shows, or in a real X server with a window
// manager, where the real dialogs show and the test works them with the pointer and the keys;
// and a wait that keeps the window thread running.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/application.h"
#include "platform/desktop/modal.h"
#include "tests/desktop/x_session.h"

#include <QMessageBox>
#include <QPointer>

class QTimer;
class QWidget;

namespace gui_test {

// Answers message boxes, save-file dialogs and modal dialogs from queues the test fills, and
// keeps what was shown. Something shown without a queued answer fails the test.
class ScriptedModal : public desktop::ModalHost {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    desktop::MessageButtons buttons;
  };

  std::deque<desktop::Answer> answers;
  std::deque<std::optional<std::string>> savedFiles;
  // Each works the dialog (clicks, reads) and ends it, usually by clicking OK or Cancel.
  std::deque<std::function<void(QDialog&)>> dialogs;
  // Called as each message box shows, before it is answered.
  std::function<void(const desktop::MessageRequest&)> onMessage;

  std::vector<Shown> messages;
  std::vector<desktop::SaveFileRequest> saveRequests;
  std::vector<std::string> dialogCaptions;

  desktop::Answer ShowMessage(QWidget*, const desktop::MessageRequest& request) override {
    messages.push_back({request.text, request.caption, request.buttons});
    if (onMessage) onMessage(request);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected message box: " << request.text;
      return desktop::Answer::kCancel;
    }
    desktop::Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::optional<std::string> AskSaveFile(QWidget*,
                                         const desktop::SaveFileRequest& request) override {
    saveRequests.push_back(request);
    if (savedFiles.empty()) {
      ADD_FAILURE() << "unexpected save-file dialog";
      return std::nullopt;
    }
    std::optional<std::string> answer = savedFiles.front();
    savedFiles.pop_front();
    return answer;
  }

  int RunDialog(QDialog& dialog) override {
    dialogCaptions.push_back(dialog.windowTitle().toStdString());
    if (dialogs.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << dialogCaptions.back();
      return QDialog::Rejected;
    }
    auto work = std::move(dialogs.front());
    dialogs.pop_front();
    dialog.setResult(QDialog::Rejected);
    work(dialog);
    return dialog.result();
  }
};

enum class Screen {
  kOffscreen,  // no window system; the scripted host answers everything modal
  kX11,        // a session of its own: Xvfb and openbox; the real dialogs show
};

// Creates the application on the screen. Offscreen it installs the scripted host. On X it
// first starts the session; when that fails there is no application, and skipReason() says why.
class Gui {
 public:
  explicit Gui(Screen screen = Screen::kOffscreen);
  ~Gui();
  desktop::Application& app() { return *app_; }
  ScriptedModal& modal() { return modal_; }
  // The X session of a Gui on Screen::kX11.
  XSession& x() { return *x_; }
  const std::string& skipReason() const { return skipReason_; }

 private:
  int argc_ = 1;
  char name_[16] = "gui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<XSession> x_;
  std::string skipReason_;
  std::unique_ptr<desktop::Application> app_;
  ScriptedModal modal_;
};

// Works each modal window the program opens on a real screen (a message box, a dialog), once
// it is shown and has the keyboard focus, with the next of the queued handlers, and keeps the
// texts of the message boxes. Its handlers run inside the program's modal loop; they act
// through the pointer and the keys, which the window system delivers once they return.
class ModalWatcher {
 public:
  explicit ModalWatcher(XSession& x);
  ~ModalWatcher();
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;

  // Queues a handler that clicks the message box's button.
  void Answer(QMessageBox::StandardButton button = QMessageBox::Ok);

  std::deque<std::function<void(QWidget*)>> handlers;
  std::vector<std::string> boxTexts;
  // The captions of modal windows that came with no handler queued; each is closed with
  // Escape.
  std::vector<std::string> unexpected;

 private:
  void Check();

  XSession& x_;
  QTimer* timer_;
  QPointer<QWidget> handled_;
};

// The controls of `window` and its children whose text does not show whole: a label, button,
// check box or read-only field narrower or lower than its text, or a control that reaches past
// the window's edge. One line per control, naming it and what it needs; none when all fit.
std::vector<std::string> ClippedTexts(const QWidget* window);

// Runs the window thread's events until `done` holds, at most `budgetMs`; false on time-out.
bool WaitUntil(const std::function<bool()>& done, int budgetMs = 5000);
// Runs the window thread's events for `ms`.
void RunFor(int ms);

}  // namespace gui_test
