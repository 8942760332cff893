// Set Image Size: one of the four image sizes, 250 to 1000 DPI.
#pragma once

#include <QDialog>

class QButtonGroup;

class CImageSizeDlg : public QDialog {
 public:
  CImageSizeDlg(QWidget* parent, int setting);

  // The setting of the chosen button.
  int Setting() const;

 private:
  QButtonGroup* sizes_;
};
