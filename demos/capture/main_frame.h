// The image capture tool's main frame: the menu, the capture panel as its only pane and a
// status bar that shows where images are saved.
#pragma once

#include <QLabel>
#include <QMainWindow>

#include "demos/capture/capture_panel.h"
#include "platform/desktop/commands.h"

class CMainFrame : public QMainWindow {
 public:
  CMainFrame();

  desktop::CommandSet& Commands() { return commands_; }
  capture::CapturePanel* Panel() const { return panel_; }
  int imageSize() const { return imageSize_; }
  // What the status bar's text pane shows.
  QString statusText() const { return statusText_->text(); }

 private:
  void OnCommand(int command);
  void OnUpdateCommand(int command, desktop::CommandState& state);
  void ApplyImageSize(int setting);
  void ChooseOutputFile();
  void MoveDpiItemsToSubmenu();

  desktop::CommandSet commands_;
  capture::CapturePanel* panel_;
  QLabel* statusText_;
  int imageSize_ = 0;
};
