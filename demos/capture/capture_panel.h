// The capture panel: the Start and Cancel buttons, the prompt and status windows and the
// fingerprint window. One press of Start runs two acquisitions, polled by a 100 ms timer, and
// then offers to save the second image.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QString>

#include <cstdint>

#include "demos/capture/fingerprint_window.h"
#include "demos/capture/message_window.h"
#include "demos/common/transaction_display.h"
#include "platform/desktop/application.h"

namespace capture {

class CapturePanel : public QFrame {
 public:
  explicit CapturePanel(QWidget* frame);
  ~CapturePanel() override;

  // Sizes the fingerprint window for the setting and lays out the other windows beside it.
  void SetImageSize(int setting);

  void StartAcquire();
  void Cancel();

  const QString& outputFile() const { return outputFile_; }
  void SetOutputFile(const QString& path) { outputFile_ = path; }

  MessageWindow* promptWindow() const { return prompt_; }
  MessageWindow* statusWindow() const { return status_; }
  FingerprintWindow* fingerprintWindow() const { return fingerprint_; }
  // What ShowTransactionMessage may touch.
  const demo::MessageTargets& targets() const { return targets_; }
  // The transaction id of the running acquisition, 0 when none runs.
  uint32_t acquisition() const { return acquisition_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnTick();
  void Stop();
  void AcquireFailed();
  // The server gave up waiting for a finger: back to idle, saying so.
  void NoFinger();
  void Save();
  // A rectangle of the client area, given as left, top, right and bottom (exclusive).
  QRect Client(int left, int top, int right, int bottom) const;

  QWidget* frame_;
  QPushButton* start_;
  QPushButton* cancel_;
  MessageWindow* prompt_;
  MessageWindow* status_;
  FingerprintWindow* fingerprint_;
  desktop::WindowTimers timers_;
  demo::MessageTargets targets_;
  QString outputFile_;
  int offset_ = 0;
  uint32_t acquisition_ = 0;
  int completed_ = 0;  // acquisitions of this run already done: 0 or 1
};

// The file the images go to until the user chooses another.
QString DefaultOutputFile();

}  // namespace capture
