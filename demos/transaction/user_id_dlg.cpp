/*
 * A dialog that asks for a user's name and, when enrolling, for the finger to add. The constructor
 * lays out fixed controls and ten captionless radio buttons; in enroll mode PlaceFingerButtons
 * sets them over two painted hand pictures, and in other modes they and their label are hidden.
 * Clicking a button stores its finger number in finger_. accept refuses an empty name with a
 * warning and otherwise keeps it in name_. paintEvent draws the hands only in enroll mode, the
 * only mode that makes them.
 */
#include "demos/transaction/user_id_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

#include "demos/transaction/resource.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/modal.h"

namespace {

constexpr int kPictureWidth = 71;
constexpr int kPictureHeight = 80;

// Where each finger button goes, from the top-left corner of its hand's picture.
struct FingerButton {
  int id;
  int16_t finger;
  bool rightHand;
  int dx, dy;
};
constexpr FingerButton kFingerButtons[] = {
    {1004, 1, false, 61, 60}, {1006, 2, false, 68, 18}, {1008, 3, false, 60, 2},
    {1007, 4, false, 45, -2}, {1005, 5, false, 25, -2}, {1012, 6, true, -5, 60},
    {1009, 7, true, -10, 18}, {1013, 8, true, -1, 1},   {1011, 9, true, 15, -2},
    {1010, 10, true, 33, -2},
};
// These two constants must name the same table entry, since 1009 is the button for finger 7.
constexpr int kDefaultFingerButton = 1009;
constexpr int16_t kDefaultFinger = 7;

// The finger buttons are drawn without a caption, so their corner is the dot's corner.
constexpr int kFingerButtonSide = 13;

// PlaceFingerButtons ends the right hand's picture where the edit ends, so the picture starts at x
// 215 - 71 = 144.
constexpr int kNameEditRight = 215;  // exclusive
constexpr int kMarkLabelCentre = 160;
constexpr int kMarkLabelWidth = 110;

}  // namespace

QImage LeftHandPicture() {
  QImage picture(kPictureWidth, kPictureHeight, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor skin(236, 196, 160);
  const QColor outline(120, 80, 50);
  // Each finger from its root on the palm to its tip, thumb first, then index to little.
  struct Finger {
    QPointF root, tip;
    qreal width;
  };
  // Root and tip are in picture pixels. Each finger is a round-capped stroke of its width, united
  // with the palm's rounded rectangle so the hand is drawn as one outline.
  const Finger fingers[] = {
      {{46, 60}, {66, 68}, 12}, {{45, 42}, {67, 24}, 10}, {{38, 38}, {61, 7}, 10},
      {{29, 38}, {48, 4}, 10},  {{21, 42}, {29, 5}, 9},
  };
  QPainterPath hand;
  hand.addRoundedRect(QRectF(12, 36, 40, 42), 14, 14);
  for (const Finger& finger : fingers) {
    QPainterPath stroke;
    stroke.moveTo(finger.root);
    stroke.lineTo(finger.tip);
    QPainterPathStroker stroker;
    stroker.setWidth(finger.width);
    stroker.setCapStyle(Qt::RoundCap);
    hand = hand.united(stroker.createStroke(stroke));
  }
  painter.setPen(QPen(outline, 1.2));
  painter.setBrush(skin);
  painter.drawPath(hand.simplified());
  // A nail on each fingertip.
  painter.setBrush(QColor(250, 226, 214));
  for (const Finger& finger : fingers) {
    // A unit vector from tip towards root. It puts the nail 4 pixels in from the tip, with a
    // radius of 0.28 of the width, for example 2.8 for a width of 10.
    QPointF along = finger.root - finger.tip;
    along /= std::hypot(along.x(), along.y());
    painter.drawEllipse(finger.tip + along * 4, finger.width * 0.28, finger.width * 0.28);
  }
  return picture;
}

QImage RightHandPicture() {
  // Mirrored left to right, so the right hand's thumb points left.
  return LeftHandPicture().mirrored(true, false);
}

UserIdDlg::UserIdDlg(QWidget* parent, Mode mode) : QDialog(parent), mode_(mode) {
  setWindowTitle(QStringLiteral("User Identification"));
  // 206 x 142 dialog units of the 8-point dialog font.
  setFixedSize(309, 231);

  // The label is as wide as its text in the dialog's font, and the name edit takes the rest
  // of the row up to its right edge, where the right hand's picture hangs from.
  auto* nameLabel = new QLabel(QStringLiteral("Name :"), this);
  desktop::SetControlId(nameLabel, kIdNameLabel);
  nameLabel->setGeometry(10, 14, nameLabel->sizeHint().width(), 16);
  nameEdit_ = new QLineEdit(this);
  desktop::SetControlId(nameEdit_, kIdNameEdit);
  // QRect::right() is the last pixel column. For example, a label 40 wide at x 10 ends at 49, so
  // the edit starts at 52 and is 163 wide, reaching 214.
  const int editLeft = nameLabel->geometry().right() + 3;
  nameEdit_->setGeometry(editLeft, 11, kNameEditRight - editLeft, 21);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  desktop::SetControlId(ok, desktop::kIdOk);
  ok->setGeometry(228, 10, 72, 24);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &UserIdDlg::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  desktop::SetControlId(cancel, desktop::kIdCancel);
  cancel->setGeometry(228, 40, 72, 24);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* markLabel = new QLabel(QStringLiteral("Mark Finger to Add"), this);
  desktop::SetControlId(markLabel, kIdMarkFingerLabel);
  // Centred under the hands, as wide as its text needs.
  const int markWidth = std::max(markLabel->sizeHint().width(), kMarkLabelWidth);
  markLabel->setGeometry(kMarkLabelCentre - markWidth / 2, 196, markWidth, 16);
  markLabel->setAlignment(Qt::AlignCenter);

  for (const FingerButton& button : kFingerButtons) {
    auto* radio = new QRadioButton(this);
    desktop::SetControlId(radio, button.id);
    // Buttons are only sized here. PlaceFingerButtons positions them in enroll mode; otherwise
    // they stay unplaced and hidden.
    radio->resize(kFingerButtonSide + 4, kFingerButtonSide + 4);
    radio->setToolTip(QStringLiteral("Finger %1").arg(button.finger));
    // The finger number is captured by value, so each button sets finger_ to its own number.
    connect(radio, &QRadioButton::clicked, this, [this, finger = button.finger] { finger_ = finger; });
  }
  if (mode_ == Mode::kEnroll) {
    PlaceFingerButtons();
  } else {
    for (const FingerButton& button : kFingerButtons) {
      desktop::FindControl<QRadioButton>(this, button.id)->hide();
    }
    markLabel->hide();
  }
  nameEdit_->setFocus();
}

void UserIdDlg::PlaceFingerButtons() {
  const QRect label = desktop::FindControl<QLabel>(this, kIdNameLabel)->geometry();
  const QRect edit = nameEdit_->geometry();
  // The hands hang 32 pixels below the name edit. The left one is aligned with the label's left
  // edge and the right one ends where the edit ends.
  const int top = edit.y() + edit.height() + 32;
  leftHand_ = QPoint(label.x(), top);
  rightHand_ = QPoint(edit.x() + edit.width() - kPictureWidth, top);
  for (const FingerButton& button : kFingerButtons) {
    QPoint origin = button.rightHand ? rightHand_ : leftHand_;
    desktop::FindControl<QRadioButton>(this, button.id)->move(origin + QPoint(button.dx, button.dy));
  }
  // The pictures are made once and kept, so paintEvent only draws them.
  leftPicture_ = LeftHandPicture();
  rightPicture_ = RightHandPicture();
  // finger_ changes only on a click, so it must agree with the button checked at the start.
  finger_ = kDefaultFinger;
  desktop::FindControl<QRadioButton>(this, kDefaultFingerButton)->setChecked(true);
}

void UserIdDlg::accept() {
  QString name = nameEdit_->text();
  // Only an empty text is refused; a name of spaces passes. Returning without QDialog::accept
  // keeps the dialog open and leaves name_ unchanged.
  if (name.isEmpty()) {
    desktop::ShowMessage(this, {"Name cannot be blank", kAppTitle,
                                desktop::MessageButtons::kOk, desktop::MessageIcon::kWarning});
    return;
  }
  name_ = name;
  QDialog::accept();
}

void UserIdDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // Other modes never made the pictures, so nothing more is drawn.
  if (mode_ != Mode::kEnroll) return;
  QPainter painter(this);
  painter.drawImage(leftHand_, leftPicture_);
  painter.drawImage(rightHand_, rightPicture_);
}
