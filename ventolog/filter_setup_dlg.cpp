/*
 * Lets the user edit a 32-bit filter mask through one named check box per bit. The constructor
 * builds the boxes from the caller's name table and the starting mask, and each click flips that
 * bit in mask_ and redraws its box, so box and mask stay in step. The name table is read again on
 * each click, so it must stay valid while the dialog lives.
 */
#include "ventolog/filter_setup_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/desktop/controls.h"

FilterSetupDlg::FilterSetupDlg(QWidget* parent, uint32_t mask,
                               const char (*names)[kTraceNameLength])
    : QDialog(parent), mask_(mask), names_(names) {
  setWindowTitle(QStringLiteral("Filter Type Setup"));
  auto* grid = new QGridLayout;
  for (int bit = 0; bit < 32; ++bit) {
    auto* box = new QCheckBox(this);
    desktop::SetControlId(box, FilterCheckBoxId(bit));
    boxes_[bit] = box;
    // Two columns of sixteen, the highest bit of each at the top: bits 31..16 on the left,
    // 15..0 on the right.
    grid->addWidget(box, 15 - bit % 16, bit < 16 ? 1 : 0);
    connect(box, &QCheckBox::clicked, this, [this, bit] {
      mask_ ^= 1u << bit;
      ShowBit(bit);
    });
    ShowBit(bit);
  }
  auto* buttons = desktop::DialogButtons(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
}

void FilterSetupDlg::ShowBit(int bit) {
  boxes_[bit]->setText(QString::fromUtf8(names_[bit]));
  // Bit 5 of a mask of 0x20 gives (0x20 >> 5) & 1 = 1, so that box shows checked.
  boxes_[bit]->setChecked((mask_ >> bit) & 1u);
}
