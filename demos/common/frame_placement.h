// Where the demos with a fixed frame put it: the whole frame, decorations included, of the
// given size and centred on the screen's work area, with its first pane over the client area.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <functional>

namespace demo {

// The first pane's id, as the framework numbers it.
inline constexpr int kIdFirstPane = 59648;

// Makes the frame's client area: a plain sunken view, the first pane, behind the controls that
// the caller creates on the returned widget. The view takes the focus. `layOut` places the
// controls over the client rectangle; it runs whenever that changes size (the window manager
// framing the window, the menu bar taking a second row).
QWidget* MakeClientArea(QMainWindow* frame, std::function<void(const QRect& client)> layOut);

// Gives the whole frame, decorations included, the size `outer` and centres it on the work
// area when it is first shown; the window manager is asked for its decorations beforehand.
// Where it does not answer, the decorations are those the window system knows then (none on X
// before a window manager has framed the window: `outer` is then the size inside them).
void KeepOuterSize(QMainWindow* frame, QSize outer);

}  // namespace demo
