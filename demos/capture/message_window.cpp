/*
 * Draws one text on a raised, coloured pane, word-wrapped in a bold 20-pixel sans-serif font
 * inside a 6-pixel margin. SetText and Clear may be called from any thread. They only queue the
 * change to text_ onto the window thread, where it is made and the pane repainted.
 */
#include "demos/capture/message_window.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "platform/desktop/application.h"

namespace capture {
namespace {

constexpr int kMargin = 6;
constexpr int kFontHeight = 20;
// The text sits centred on one line's height, but never lower than this.
constexpr int kLowestTextTop = 24;

}  // namespace

MessageWindow::MessageWindow(QWidget* parent, QColor background, QColor textColour)
    : QFrame(parent), background_(background), textColour_(textColour) {
  setWindowTitle(QStringLiteral("Prompt/Message Window"));
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(2);
}

void MessageWindow::SetText(const QString& text) {
  // The text is cut to 1023 characters, leaving room for the buffer's terminating zero, and is
  // captured by value because the caller's string may be gone when the queued call runs.
  desktop::RunOnWindowThread(this, [this, text = text.left(kTextBufferSize - 1)] {
    text_ = text;
    update();
  });
}

void MessageWindow::Clear() {
  desktop::RunOnWindowThread(this, [this] {
    text_.clear();
    update();
  });
}

void MessageWindow::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect client = contentsRect();
  painter.fillRect(client, background_);
  const QRect inner = client.adjusted(kMargin, kMargin, -kMargin, -kMargin);

  QFont font(QStringLiteral("Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontHeight);
  font.setWeight(QFont::Bold);
  painter.setFont(font);
  const int lineHeight = QFontMetrics(font).height();
  // Measured from the client area's top, as the inner rectangle's bottom is.
  const int innerBottom = inner.bottom() + 1 - client.top();
  // With an inner bottom of 90 and a line height of 23, (90 - 23) / 2 is 33, so the text starts at
  // 24 instead.
  const int top = std::min((innerBottom - lineHeight) / 2, kLowestTextTop);
  QRect textArea = inner;
  textArea.setTop(client.top() + top);
  painter.setPen(textColour_);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

}  // namespace capture
