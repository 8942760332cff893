// A real X server with a real window manager for tests of what a person sees: Xvfb on a display
// it picks itself, openbox managing its windows, and xdotool moving the pointer and pressing
// keys through the server, as a person's mouse and keyboard do. Every test has a session of its
// own, so tests running side by side never share a pointer or a keyboard focus.
#pragma once

#include <sys/types.h>

#include <QPoint>
#include <QRect>

#include <string>

class QWidget;

namespace gui_test {

class XSession {
 public:
  // Starts the server and the window manager and waits until both are ready; on failure
  // error() says why. DISPLAY names the new server from then on.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Why the session could not be had: empty when it runs. A machine without the programs
  // (Xvfb, openbox, xdotool) gives a reason that starts with "missing".
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  // The pointer moves to `global` (screen coordinates) and clicks the left button.
  void Click(QPoint global);
  // Clicks the middle of `widget`, or of `local` (a rectangle in its coordinates).
  void Click(const QWidget* widget);
  void Click(const QWidget* widget, const QRect& local);
  // Moves the pointer without clicking.
  void MovePointer(QPoint global);
  // Presses and releases keys as xdotool names them: "Return", "alt+d", "Escape".
  void Key(const std::string& keys);
  // Types text into the window that has the keyboard focus.
  void Type(const std::string& text);

  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 1024;

 private:
  // Runs xdotool with `args` to its end; a failure fails the test.
  void XDoTool(std::initializer_list<std::string> args);

  std::string error_;
  std::string display_;
  std::string readyFile_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
};

}  // namespace gui_test
