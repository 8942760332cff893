// A frame's menu bar that wraps, as a window system's menu bar does: the menus that do not fit
// the frame's width go on to a second row (and a third), so that every menu stays in sight
// rather than behind an overflow button. Each row is a menu bar of its own; a menu opens from
// its row, by a click or by Alt and its mnemonic.
#pragma once

#include <QList>
#include <QWidget>

#include <vector>

class QMenu;
class QMenuBar;
class QVBoxLayout;

namespace desktop {

class WrappingMenuBar : public QWidget {
 public:
  explicit WrappingMenuBar(QWidget* parent);

  // Adds a menu at the end of the bar.
  QMenu* AddMenu(const QString& title);
  const QList<QMenu*>& Menus() const { return menus_; }
  // The row that shows `menu`; null for a menu of another bar.
  QMenuBar* RowOf(const QMenu* menu) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // How many menus each row holds at `width`, in order.
  std::vector<int> RowsFor(int width) const;
  void Reflow();
  int RowHeight() const;

  QVBoxLayout* layout_;
  QMenuBar* measure_;  // holds every menu and is never shown: it gives each title's extent
  std::vector<QMenuBar*> rows_;
  QList<QMenu*> menus_;
  std::vector<int> shown_;  // the menus per row as the rows hold them now
};

}  // namespace desktop
