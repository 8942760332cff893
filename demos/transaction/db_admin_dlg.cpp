#include "demos/transaction/db_admin_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "demos/transaction/resource.h"
#include "demos/transaction/user_record.h"
#include "platform/desktop/controls.h"
#include "platform/desktop/modal.h"
#include "whorlgate.h"

DbAdminDlg::DbAdminDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Database Administration"));
  auto* label = new QLabel(QStringLiteral("User List"), this);
  users_ = new QListWidget(this);
  desktop::SetControlId(users_, kIdUserList);
  users_->setSelectionMode(QAbstractItemView::SingleSelection);
  auto* remove = new QPushButton(QStringLiteral("Delete User"), this);
  desktop::SetControlId(remove, kIdDeleteUser);
  connect(remove, &QPushButton::clicked, this, [this] { DeleteSelectedUser(); });
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  desktop::SetControlId(ok, desktop::kIdOk);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // The list under its label on the left; beside the list, Delete User at its top and OK at
  // its bottom.
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(remove);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QGridLayout(this);
  layout->addWidget(label, 0, 0);
  layout->addWidget(users_, 1, 0);
  layout->addLayout(buttons, 1, 1);
  users_->setMinimumSize(170, 192);

  WGUserList* list = nullptr;
  if (WhorlgateGetListOfAllUsers(&list) == WG_OK && list) {
    for (uint32_t i = 0; i < list->ulNumberOfUsers; ++i) {
      users_->addItem(UserIdText(list->users[i]));
    }
    WhorlgateDeleteUserList(list);
  }
  if (users_->count() > 0) users_->setCurrentRow(0);
}

void DbAdminDlg::DeleteSelectedUser() {
  QListWidgetItem* selected = users_->currentItem();
  if (!selected || !selected->isSelected()) return;
  WGUserRecord user = RequestRecord(selected->text());
  if (WhorlgateDeleteUser(&user) != WG_OK) {
    desktop::ShowMessage(this, {"There was an error trying to delete the requested user.",
                                "Delete User Error"});
    return;
  }
  delete selected;
  // The list is left with nobody selected, as a list box is once its selected entry is gone:
  // the next Delete User, a click or Enter on the button that keeps the focus, deletes nobody.
  users_->setCurrentItem(nullptr);
  users_->clearSelection();
}
