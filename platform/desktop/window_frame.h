// The frame a window manager puts around a top-level window: its title bar and borders, as the
// window manager reports them. Under X the window manager frames a window only when it maps
// it, and says so later; a program that wants the whole frame, decorations included, at a size
// asks beforehand, as the window manager protocol (EWMH) provides.
#pragma once

#include <QMargins>
#include <QRect>

#include <optional>

class QWidget;

namespace desktop {

// The decorations the window manager will put around `window`, a top-level window not shown
// yet, waiting at most `budgetMs` for its answer. Nothing where no window manager that answers
// such a question runs, or on a platform other than X.
std::optional<QMargins> RequestFrameExtents(QWidget* window, int budgetMs = 1000);

// The decorations around `window` as the window manager reports them now; nothing before it
// has framed the window, or where it does not say.
std::optional<QMargins> FrameExtents(const QWidget* window);

}  // namespace desktop
