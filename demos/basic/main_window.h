// The demo's one window: menus for the basic user calls and the image stream, and a client
// area that shows the streamed sensor image.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <string>
#include <vector>

#include "demos/basic/image_display.h"
#include "platform/desktop/application.h"
#include "platform/desktop/commands.h"
#include "whorlgate.h"

class CImageStateWnd;

class CMainWindow : public QMainWindow {
 public:
  CMainWindow();
  // Closes the stream and the context still open.
  ~CMainWindow() override;

  desktop::CommandSet& Commands() { return commands_; }
  QWidget* ClientArea() const { return client_; }
  CImageStateWnd* ImageStateWindow() const { return imageState_; }

  WGContextHandle Context() const { return context_; }
  bool StreamOpen() const { return streamOpen_; }
  int ImageSize() const { return imageSize_; }
  bool TemplateSaved() const { return !template_.empty(); }
  bool NoFinger() const { return display_.NoFinger(); }
  const std::string& UserId() const { return userId_; }
  const std::string& DisplayName() const { return displayName_; }

 private:
  class Client;

  void OnCommand(int command);
  void OnUpdateCommand(int command, desktop::CommandState& state);
  void OnTimer(int id);

  void OnSetUserId();
  void OnEnroll();
  void OnIdentify();
  void OnValidateId();
  void OnValidateFinger();
  void OnDeleteUser();
  void OnDemoStreaming();
  void OnInitialize();
  void OnOpenStream();
  void OnCloseStream();
  void OnTerminate();
  void OnShowImageState();
  void OnSetImageSize();

  // Runs a blocking user call with the window out of sight; `conclude` takes its result
  // before the window comes back.
  template <typename Call, typename Conclude>
  void Capture(Call call, Conclude conclude);
  // `success` when the result is the one expected, else the details or the result's name.
  void Report(WGResult result, WGResult expected, const std::string& success);
  // Runs an image stream call with the busy flag set around it.
  template <typename Call>
  auto Busy(Call call);

  WGUserRecord Record(bool withDisplayName) const;
  void ApplySizeRule();
  void ShowImage(const uint8_t* image);
  void PaintClient(QPainter& painter);

  desktop::CommandSet commands_;
  desktop::WindowTimers timers_;
  QWidget* client_;
  CImageStateWnd* imageState_ = nullptr;
  ImageDisplay display_;
  // Copy of the stream-open flag, taken by the 250 ms timer; nothing is drawn while clear.
  bool displayOn_ = false;
  std::vector<uint8_t> template_;  // the last enrollment's, empty when none is saved
  WGContextHandle context_ = 0;
  bool streamOpen_ = false;
  bool demoStreaming_ = false;  // the check mark of Demo Image Streaming
  uint32_t lastImageTick_ = 0;
  bool busy_ = false;
  int imageSize_ = kImageSize500Dpi;
  std::string userId_;
  std::string displayName_;
};
