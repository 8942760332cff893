/*
 * A modal dialog of four radio buttons, one per image size. Each button joins the QButtonGroup
 * with its setting as the button's id, so the group's checked id is itself the chosen setting. One
 * button is always checked at the start.
 */
#include "demos/basic/image_size_dlg.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "demos/basic/image_display.h"
#include "demos/basic/resource_ids.h"
#include "platform/desktop/controls.h"

namespace {

// Ties a button's control id and label to the setting it stands for.
struct SizeButton {
  int id;
  const char* text;
  int setting;
};

constexpr SizeButton kButtons[] = {
    {kIdSize250, "250 DPI", kImageSize250Dpi},
    {kIdSize375, "375 DPI", kImageSize375Dpi},
    {kIdSize500, "500 DPI", kImageSize500Dpi},
    {kIdSize1000, "1000 DPI", kImageSize1000Dpi},
};

}  // namespace

CImageSizeDlg::CImageSizeDlg(QWidget* parent, int setting)
    : QDialog(parent), sizes_(new QButtonGroup(this)) {
  setWindowTitle(QStringLiteral("Set Image Size"));
  auto* group = new QGroupBox(QStringLiteral("Select Image Size"), this);
  auto* column = new QVBoxLayout(group);
  for (const SizeButton& entry : kButtons) {
    auto* button = new QRadioButton(QString::fromUtf8(entry.text), group);
    desktop::SetControlId(button, entry.id);
    // The id in the group is the setting, not the control id. Setting() relies on this.
    sizes_->addButton(button, entry.setting);
    column->addWidget(button);
  }
  // A setting the dialog does not know shows as 500 DPI.
  QAbstractButton* current = sizes_->button(setting);
  (current ? current : sizes_->button(kImageSize500Dpi))->setChecked(true);

  // The dialog's buttons sit below the group box.
  auto* buttons = desktop::DialogButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(buttons);
}

// The constructor checks one button and the group is exclusive, so this returns one of the four
// settings.
int CImageSizeDlg::Setting() const {
  return sizes_->checkedId();
}
