#include "demos/common/frame_placement.h"

#include <QEvent>
#include <QFrame>
#include <QScreen>

#include "platform/desktop/controls.h"
#include "platform/desktop/window_frame.h"

namespace demo {
namespace {

class ClientArea : public QWidget {
 public:
  ClientArea(QWidget* parent, std::function<void(const QRect&)> layOut)
      : QWidget(parent), layOut_(std::move(layOut)) {
    view_ = new QFrame(this);
    desktop::SetControlId(view_, kIdFirstPane);
    view_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    view_->setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    view_->setGeometry(rect());
    layOut_(rect());
  }

 private:
  QFrame* view_;
  std::function<void(const QRect&)> layOut_;
};

class OuterSize : public QObject {
 public:
  OuterSize(QMainWindow* frame, QSize outer) : QObject(frame), frame_(frame), outer_(outer) {
    frame->setFixedSize(outer);
    frame->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Shown means not mapped yet: the window manager is asked now, and the frame has its
    // size and place before anything of it appears.
    if (watched == frame_ && event->type() == QEvent::Show && !placed_) {
      placed_ = true;
      // Without the window manager's answer, what the window system knows of them already.
      const QRect known = frame_->frameGeometry(), inner = frame_->geometry();
      const QMargins decorations = desktop::RequestFrameExtents(frame_).value_or(
          QMargins(inner.left() - known.left(), inner.top() - known.top(),
                   known.right() - inner.right(), known.bottom() - inner.bottom()));
      const QRect work = frame_->screen()->availableGeometry();
      const QRect outer(work.x() + (work.width() - outer_.width()) / 2,
                        work.y() + (work.height() - outer_.height()) / 2, outer_.width(),
                        outer_.height());
      // The place of the window itself, inside the decorations: the window manager keeps it.
      const QRect inside = outer.marginsRemoved(decorations);
      frame_->setFixedSize(inside.size());
      frame_->setGeometry(inside);
    }
    return false;
  }

 private:
  QMainWindow* frame_;
  const QSize outer_;
  bool placed_ = false;
};

}  // namespace

QWidget* MakeClientArea(QMainWindow* frame, std::function<void(const QRect& client)> layOut) {
  auto* client = new ClientArea(frame, std::move(layOut));
  frame->setCentralWidget(client);
  return client;
}

void KeepOuterSize(QMainWindow* frame, QSize outer) {
  new OuterSize(frame, outer);
}

}  // namespace demo
