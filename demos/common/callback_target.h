// The window that a callback transaction reports to. The library's event thread calls
// Deliver; a message that comes while no window takes them (the command is over, the window
// gone) is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "whorlgate.h"

namespace demo {

template <typename Frame>
struct CallbackTarget {
  static inline std::atomic<Frame*> frame{nullptr};

  static void Deliver(uint32_t, WGEventMessage* message) {
    Frame* target = frame;
    if (target) {
      target->ShowTransactionMessage(message);
    } else {
      WGReleaseMessage(message);
    }
  }

  // A window going away stops taking messages, unless another has taken its place.
  static void Leave(Frame* leaving) { frame.compare_exchange_strong(leaving, nullptr); }
};

}  // namespace demo
