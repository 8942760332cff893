// Where the demos with a fixed frame put it: the whole frame, decorations included, of the
// given size and centred on the screen's work area, with its first pane over the client area.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>

namespace demo {

// The first pane's id, as the framework numbers it.
inline constexpr int kIdFirstPane = 59648;

// Makes the frame's client area: a plain sunken view, the first pane, behind the controls that
// the caller creates on the returned widget and lays out over it. The view takes the focus.
QWidget* MakeClientArea(QMainWindow* frame);

// Call once the frame is shown, when the window manager's decorations are known where it
// reports them. Returns the client area, in which the caller lays out its controls.
QRect PlaceFixedFrame(QMainWindow* frame, QSize outer);

}  // namespace demo
