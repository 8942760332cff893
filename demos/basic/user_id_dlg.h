// Set User ID: the user ID and display name that the user commands send.
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

class CUserIdDlg : public QDialog {
 public:
  explicit CUserIdDlg(QWidget* parent);

  // The texts as typed, UTF-8.
  std::string UserId() const;
  std::string DisplayName() const;

 private:
  QLineEdit* userId_;
  QLineEdit* displayName_;
};
