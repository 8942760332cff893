// The image state window: a captioned child of the frame that asks the server twice a second
// whether a finger lies on the sensor and for how many frames its picture has held still.
#pragma once

#include <QString>
#include <QWidget>

#include "platform/desktop/application.h"
#include "whorlgate.h"

class CImageStateWnd : public QWidget {
 public:
  // At the top left of `client`, two thirds of `frameWidth` wide and four caption heights high.
  CImageStateWnd(QWidget* client, int frameWidth);

  // The two lines the window shows.
  QString FingerPresentText() const;
  QString ImageStableText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The caption moves the window within the frame.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void OnTimer();

  // The first word goes to the server as it is; the second is the server's state word.
  WGImageState state_{4, 0};
  int captionHeight_;
  desktop::WindowTimers timers_;
  bool dragging_ = false;
  QPoint dragOffset_;
};
