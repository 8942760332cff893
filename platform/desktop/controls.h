// Control ids: each control of a window carries its number as its object name, so that code
// and tests find a control by the id its window gives it.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace desktop {

// The ids of a dialog's OK and Cancel buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

inline void SetControlId(QObject* control, int id) {
  control->setObjectName(QString::number(id));
}

// A dialog's row of standard buttons, OK and Cancel carrying their ids, ending the dialog with
// accept or reject. The caller places it in the dialog's layout.
inline QDialogButtonBox* DialogButtons(QDialog* dialog, QDialogButtonBox::StandardButtons which) {
  auto* buttons = new QDialogButtonBox(which, dialog);
  if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) SetControlId(ok, kIdOk);
  if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel))
    SetControlId(cancel, kIdCancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

template <typename Control>
Control* FindControl(const QObject* window, int id) {
  return window->findChild<Control*>(QString::number(id));
}

}  // namespace desktop
