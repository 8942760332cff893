/*
 * Lays the menu titles out on rows of real menu bars, stacked vertically, and moves titles between
 * rows as the width changes. A hidden bar holds every menu and gives each title's extent. RowsFor
 * cuts the title list into rows from those extents, and Reflow moves the menu actions onto the
 * rows. The height-for-width policy lets the layout give the widget one row height per row.
 */
#include "platform/desktop/menu_bar.h"

#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace desktop {

WrappingMenuBar::WrappingMenuBar(QWidget* parent) : QWidget(parent) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  measure_ = new QMenuBar(this);
  measure_->setNativeMenuBar(false);
  measure_->hide();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QMenu* WrappingMenuBar::AddMenu(const QString& title) {
  auto* menu = new QMenu(title, this);
  menus_.append(menu);
  measure_->addAction(menu->menuAction());
  Reflow();
  return menu;
}

QMenuBar* WrappingMenuBar::RowOf(const QMenu* menu) const {
  for (QMenuBar* row : rows_) {
    if (row->actions().contains(menu->menuAction())) return row;
  }
  return nullptr;
}

std::vector<int> WrappingMenuBar::RowsFor(int width) const {
  std::vector<int> rows;
  if (menus_.isEmpty()) return rows;
  // The titles keep the places the measuring bar gives them; a row needs the extent of its
  // titles and the bar's margin on either side.
  const int margin = measure_->actionGeometry(menus_.front()->menuAction()).left();
  int first = 0;
  for (int i = 1; i < menus_.size(); ++i) {
    const QRect start = measure_->actionGeometry(menus_[first]->menuAction());
    const QRect end = measure_->actionGeometry(menus_[i]->menuAction());
    // With margin 4, a first title starting at 4 and a later one ending where right()+1 is 120,
    // the span is 120 - 4 + 8 = 124, which exceeds a width of 120, so the later title starts a new
    // row; a title wider than the width alone still gets a row of its own.
    if (end.right() + 1 - start.left() + 2 * margin > width) {
      rows.push_back(i - first);
      first = i;
    }
  }
  rows.push_back(static_cast<int>(menus_.size()) - first);
  return rows;
}

void WrappingMenuBar::Reflow() {
  const std::vector<int> rows = RowsFor(width());
  // When the row counts are unchanged, the rows are left alone, so a resize within the same layout
  // costs no rebuilding.
  if (rows == shown_) return;
  shown_ = rows;
  while (rows_.size() < rows.size()) {
    auto* row = new QMenuBar(this);
    row->setNativeMenuBar(false);
    layout_->addWidget(row);
    rows_.push_back(row);
  }
  int next = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    QMenuBar* row = rows_[r];
    for (QAction* held : row->actions()) row->removeAction(held);
    const int count = r < rows.size() ? rows[r] : 0;
    for (int i = 0; i < count; ++i) row->addAction(menus_[next++]->menuAction());
    // Rows left over from an earlier, narrower width are kept but hidden rather than deleted.
    row->setVisible(count > 0);
  }
  updateGeometry();
}

int WrappingMenuBar::RowHeight() const {
  // The bar lays its titles out on first asking; its height follows from theirs.
  if (!menus_.isEmpty()) measure_->actionGeometry(menus_.front()->menuAction());
  return measure_->sizeHint().height();
}

int WrappingMenuBar::heightForWidth(int width) const {
  return static_cast<int>(RowsFor(width).size()) * RowHeight();
}

QSize WrappingMenuBar::sizeHint() const {
  // All titles on one row.
  const int height = RowHeight();
  return QSize(measure_->sizeHint().width(), height);
}

QSize WrappingMenuBar::minimumSizeHint() const {
  return QSize(0, RowHeight());
}

void WrappingMenuBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Reflow();
}

}  // namespace desktop
