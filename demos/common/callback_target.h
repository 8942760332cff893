// The window that a callback transaction reports to. The library's event thread calls
// Deliver; a message that comes while no window takes them (the command is over, the window
// gone) is released.
//
// A delivery holds the target's lock from choosing the window until it has left it, and a
// window leaves under the same lock: once Leave has returned, no callback is inside the window
// and none will reach it, so the window may close and be deleted. Nothing under the lock waits
// for the window thread (a delivery only queues calls onto it), so leaving never waits long.
#pragma once

#include <cstdint>
#include <mutex>

#include "whorlgate.h"

namespace demo {

template <typename Frame>
class CallbackTarget {
 public:
  // `frame` takes the messages from now on.
  static void Take(Frame* frame) {
    std::lock_guard<std::mutex> guard(lock_);
    frame_ = frame;
  }

  static void Deliver(uint32_t, WGEventMessage* message) {
    std::lock_guard<std::mutex> guard(lock_);
    if (frame_) {
      frame_->ShowTransactionMessage(message);
    } else {
      WGReleaseMessage(message);
    }
  }

  // A window going away stops taking messages, unless another has taken its place.
  static void Leave(Frame* leaving) {
    std::lock_guard<std::mutex> guard(lock_);
    if (frame_ == leaving) frame_ = nullptr;
  }

 private:
  static inline std::mutex lock_;
  static inline Frame* frame_ = nullptr;
};

}  // namespace demo
