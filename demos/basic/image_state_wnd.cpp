/*
 * A hand-drawn child window showing two lines of image state. A timer every 500 ms refreshes
 * state_ from WhorlgateGetImageState and asks for a repaint. paintEvent draws a caption band in
 * the highlight colours, then a white outlined box with the finger-present and stable lines, one
 * caption height apart. The mouse handlers let a left-button drag on the caption band move the
 * window within its parent.
 */
#include "demos/basic/image_state_wnd.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "demos/basic/resource_ids.h"
#include "platform/desktop/controls.h"

namespace {

constexpr int kStateTimer = 3;
constexpr int kStatePeriodMs = 500;
constexpr int kTextMargin = 6;

}  // namespace

// The caption height must be known before setGeometry, which sizes the window as one caption band
// plus room for the two lines. For a frame 330 pixels wide, the window is 220 pixels wide.
CImageStateWnd::CImageStateWnd(QWidget* client, int frameWidth)
    : QWidget(client),
      captionHeight_(style()->pixelMetric(QStyle::PM_TitleBarHeight)),
      timers_(this, [this](int) { OnTimer(); }) {
  desktop::SetControlId(this, kIdImageStateWnd);
  setWindowTitle(QStringLiteral("Whorlgate Image State"));
  setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  setGeometry(0, 0, frameWidth * 2 / 3, 4 * captionHeight_);
  timers_.Set(kStateTimer, kStatePeriodMs);
}

QString CImageStateWnd::FingerPresentText() const {
  // The masked bits are printed as a number, so a set flag shows the flag's own value, which need
  // not be 1.
  return QStringLiteral("Finger Present = %1").arg(state_.iState & WG_IMAGE_STATE_FINGER_PRESENT);
}

QString CImageStateWnd::ImageStableText() const {
  // This prints whatever the stable mask keeps from the state word, as a number.
  return QStringLiteral("Image Stable = %1").arg(state_.iState & WG_IMAGE_STATE_STABLE_MASK);
}

void CImageStateWnd::OnTimer() {
  // The server does not look at the context handle of this request.
  WhorlgateGetImageState(0, &state_);
  update();
}

void CImageStateWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect caption(0, 0, width(), captionHeight_);
  painter.fillRect(caption, palette().color(QPalette::Highlight));
  painter.setPen(palette().color(QPalette::HighlightedText));
  painter.drawText(caption.adjusted(kTextMargin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   windowTitle());

  // After the translation, the box and both lines are drawn in coordinates that start below the
  // caption.
  painter.translate(0, captionHeight_);
  const QRect client(0, 0, width(), height() - captionHeight_);
  painter.setPen(Qt::black);
  painter.setBrush(Qt::white);
  // Shrinking by one pixel keeps the right and bottom edges of the outline inside the widget.
  painter.drawRect(client.adjusted(0, 0, -1, -1));
  const QSize line(client.width() - 2 * kTextMargin, captionHeight_);
  painter.drawText(QRect(QPoint(kTextMargin, kTextMargin), line), Qt::AlignLeft | Qt::AlignTop,
                   FingerPresentText());
  painter.drawText(QRect(QPoint(kTextMargin, captionHeight_ + kTextMargin), line),
                   Qt::AlignLeft | Qt::AlignTop, ImageStableText());
}

void CImageStateWnd::mousePressEvent(QMouseEvent* event) {
  // A drag starts only with the left button inside the caption band. Presses elsewhere clear the
  // flag.
  dragging_ = event->button() == Qt::LeftButton && event->position().y() < captionHeight_;
  dragOffset_ = event->position().toPoint();
}

void CImageStateWnd::mouseMoveEvent(QMouseEvent* event) {
  // mapToParent puts the cursor in the parent's coordinates, and subtracting the grab offset keeps
  // the grabbed point under the cursor. Grabbed at (30, 10) with the cursor at (130, 60) in the
  // parent, the window's top left goes to (100, 50).
  if (dragging_) move(mapToParent(event->position().toPoint()) - dragOffset_);
}

void CImageStateWnd::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
}
