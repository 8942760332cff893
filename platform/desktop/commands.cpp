/*
 * Keeps one QAction per command number, made on first use and shared by the menu item and the
 * toolbar button of that number, and builds the menu bar and toolbar from tables. Triggering any
 * of them calls the one command handler. Each menu runs Update before it shows, so enabled and
 * checked states are fresh when the user sees them. SetPrompts reaches only commands that a menu
 * or the toolbar has already made.
 */
#include "platform/desktop/commands.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

#include <cstring>

#include "platform/desktop/menu_bar.h"

namespace desktop {

CommandSet::CommandSet(QMainWindow* frame, Handler onCommand, UpdateHandler onUpdate)
    : frame_(frame), onCommand_(std::move(onCommand)), onUpdate_(std::move(onUpdate)) {}

QAction* CommandSet::ActionFor(int command, const char* text) {
  // A reference into the map: the first lookup of a number inserts a null entry, which the block
  // below fills, so one number always yields the same action.
  QAction*& action = actions_[command];
  if (!action) {
    action = new QAction(QString::fromUtf8(text), frame_);
    action->setObjectName(QString::number(command));
    // In a menu an icon takes the place of the check mark.
    action->setIconVisibleInMenu(false);
    QObject::connect(action, &QAction::triggered, frame_, [this, command] { onCommand_(command); });
  }
  // A toolbar button asks with empty text, so when the toolbar is built first, the later menu item
  // supplies the action's text.
  if (action->text().isEmpty()) action->setText(QString::fromUtf8(text));
  return action;
}

void CommandSet::BuildMenuBar(std::span<const MenuItem> items) {
  menuBar_ = new WrappingMenuBar(frame_);
  frame_->setMenuWidget(menuBar_);
  QMenu* menu = nullptr;
  const char* menuTitle = nullptr;
  for (const MenuItem& item : items) {
    // A new menu starts whenever the menu name differs from the previous row's, so rows of one
    // menu must be adjacent; a name seen again later makes a second menu of that name.
    if (!menu || std::strcmp(menuTitle, item.menu) != 0) {
      menuTitle = item.menu;
      menu = menuBar_->AddMenu(QString::fromUtf8(item.menu));
      QObject::connect(menu, &QMenu::aboutToShow, frame_, [this] { Update(); });
    }
    if (item.text) {
      menu->addAction(ActionFor(item.command, item.text));
    } else {
      menu->addSeparator();
    }
  }
}

QToolBar* CommandSet::BuildToolBar(std::span<const ToolButton> buttons) {
  QToolBar* toolBar = frame_->addToolBar(QString());
  toolBar->setMovable(false);
  toolBar->setIconSize(QSize(16, 15));
  for (const ToolButton& button : buttons) {
    if (button.command == 0) {
      toolBar->addSeparator();
      continue;
    }
    QAction* action = ActionFor(button.command, "");
    if (action->icon().isNull()) action->setIcon(frame_->style()->standardIcon(button.icon));
    toolBar->addAction(action);
  }
  return toolBar;
}

void CommandSet::SetPrompts(std::span<const CommandPrompt> prompts) {
  for (const CommandPrompt& prompt : prompts) {
    auto it = actions_.find(prompt.command);
    if (it == actions_.end()) continue;
    it->second->setToolTip(QString::fromUtf8(prompt.text));
    it->second->setStatusTip(QString::fromUtf8(prompt.text));
  }
}

QAction* CommandSet::Action(int command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

void CommandSet::Update() {
  for (auto& [command, action] : actions_) {
    CommandState state;
    onUpdate_(command, state);
    action->setEnabled(state.enabled);
    // Only a command that shows a check mark is checkable, so a click on a plain one leaves
    // no mark behind.
    action->setCheckable(state.checked);
    action->setChecked(state.checked);
  }
}

}  // namespace desktop
