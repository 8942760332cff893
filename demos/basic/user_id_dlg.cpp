/*
 * The Set User ID dialog: two length-limited edits in a form above Ok and Cancel. The getters
 * return the edits' text as UTF-8 strings, which the frame then cuts to the record's fields with
 * FitField.
 */
#include "demos/basic/user_id_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "demos/basic/resource_ids.h"
#include "platform/desktop/controls.h"

namespace {

// QLineEdit counts these limits in UTF-16 units, while FitField cuts bytes, so text that is not
// ASCII may be cut further.
constexpr int kUserIdLimit = 23;
constexpr int kDisplayNameLimit = 51;

QLineEdit* MakeEdit(QWidget* parent, int id, int limit) {
  auto* edit = new QLineEdit(parent);
  desktop::SetControlId(edit, id);
  edit->setMaxLength(limit);
  return edit;
}

}  // namespace

// The edits are made in the initializer list with the dialog as parent. The form layout then
// places them.
CUserIdDlg::CUserIdDlg(QWidget* parent)
    : QDialog(parent),
      userId_(MakeEdit(this, kIdUserIdEdit, kUserIdLimit)),
      displayName_(MakeEdit(this, kIdDisplayNameEdit, kDisplayNameLimit)) {
  setWindowTitle(QStringLiteral("Set User ID"));
  auto* fields = new QFormLayout;
  fields->addRow(QStringLiteral("User ID:"), userId_);
  fields->addRow(QStringLiteral("Display Name:"), displayName_);
  auto* buttons = desktop::DialogButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(buttons);
}

// toStdString yields UTF-8, which is the encoding FitField's character-boundary cut expects.
std::string CUserIdDlg::UserId() const {
  return userId_->text().toStdString();
}

std::string CUserIdDlg::DisplayName() const {
  return displayName_->text().toStdString();
}
