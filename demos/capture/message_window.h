// The capture tool's prompt and status windows: a coloured pane with one bold, word-wrapped
// text. The texts may be set from the library's event thread; they are shown by the window's.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include "demos/common/display_panel.h"

namespace capture {

class MessageWindow : public QFrame, public demo::TextSurface {
 public:
  // The text buffer's size, its terminating zero included.
  static constexpr int kTextBufferSize = 1024;

  MessageWindow(QWidget* parent, QColor background, QColor textColour);

  void SetText(const QString& text) override;
  void Clear() override;
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QColor background_;
  const QColor textColour_;
  QString text_;
};

}  // namespace capture
