/*
 * Fills a sorted list with every user ID the library returns, walking the users with a context
 * opened for this dialog alone and closed once the walk ends. The dialog only shows the IDs above
 * an OK button.
 */
#include "demos/basic/user_list_dlg.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "demos/basic/resource_ids.h"
#include "platform/desktop/controls.h"
#include "whorlgate.h"

CUserListDlg::CUserListDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("User List"));
  auto* list = new QListWidget(this);
  desktop::SetControlId(list, kIdUserList);
  list->setSortingEnabled(true);
  auto* buttons = desktop::DialogButtons(this, QDialogButtonBox::Ok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
  layout->addWidget(buttons);

  // Each call replaces the record by the user after it; an empty user ID is the end.
  WGContextHandle context = WhorlgateInit(nullptr);
  WGUserRecord user = {};
  // The size field is set once, and the same record is passed to every call of the walk.
  user.uiRecordSize = WG_USER_RECORD_SIZE;
  while (WhorlgateGetNextUser(context, &user) == WG_OK && user.szUserID[0] != '\0') {
    // strnlen keeps the read inside the ID field even when an ID fills it with no terminating
    // zero.
    list->addItem(QString::fromUtf8(user.szUserID, strnlen(user.szUserID, sizeof user.szUserID)));
  }
  WhorlgateClose(context);
}
