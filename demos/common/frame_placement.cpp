#include "demos/common/frame_placement.h"

#include <QFrame>
#include <QScreen>

#include "platform/desktop/controls.h"

namespace demo {

QWidget* MakeClientArea(QMainWindow* frame) {
  auto* client = new QWidget(frame);
  frame->setCentralWidget(client);
  auto* view = new QFrame(client);
  desktop::SetControlId(view, kIdFirstPane);
  view->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  view->setFocusPolicy(Qt::StrongFocus);
  return client;
}

QRect PlaceFixedFrame(QMainWindow* frame, QSize outer) {
  QSize decorations = frame->frameGeometry().size() - frame->geometry().size();
  frame->setFixedSize(outer - decorations);
  QRect work = frame->screen() ? frame->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
  frame->move(work.x() + (work.width() - outer.width()) / 2,
              work.y() + (work.height() - outer.height()) / 2);
  QWidget* client = frame->centralWidget();
  QRect area = client->rect();
  desktop::FindControl<QFrame>(client, kIdFirstPane)->setGeometry(area);
  return area;
}

}  // namespace demo
