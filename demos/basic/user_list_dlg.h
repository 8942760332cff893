// User List: every enrolled user ID, sorted, walked through a context of the dialog's own.
#pragma once

#include <QDialog>

class CUserListDlg : public QDialog {
 public:
  explicit CUserListDlg(QWidget* parent);
};
