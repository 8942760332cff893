// A server inside the fuzzing process, for the targets that drive the client library: it
// announces itself as WGServer does (the library's process attach finds it), answers the
// connect handshake, and hands every other request to a function that says what goes back.
// It has no thread of its own: it is the pump of the target's clock, taking a record of a
// request or putting in a record of its answer whenever the library waits.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "fuzz/pipe_ends.h"
#include "server/presence.h"
#include "shared/pipe.h"

class FakeServer {
 public:
  // The messages that answer one request, sent one after another into the client pipe; none
  // for a request that gets no answer.
  using Answer =
      std::function<std::vector<std::vector<uint8_t>>(const uint8_t* request, uint32_t length)>;
  // Announces the server.
  explicit FakeServer(Answer answer);
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Attaches the client library to the server, as the library's load does; the target's clock
  // must be in place with pump() as its pump.
  void attach();
  // One step of the server; true when it did something.
  bool pump();
  // Sends a message after whatever is still on its way, as the server pushes an event; true
  // once the library has connected.
  bool push(const std::vector<uint8_t>& message);
  // True while records of the server's are on their way into the client pipe.
  bool sending();
  // Drops what is still on its way, as a server does whose client has stopped listening.
  void drop();
  // True once the library has connected.
  bool connected();

 private:
  void serve(std::vector<uint8_t> request);

  // The clock runs the pump on whichever thread waits; the driver pushes.
  std::mutex lock_;
  Answer answer_;
  Presence presence_;
  PipeCntl client_{};
  bool connected_ = false;
  PipeCollector requests_;
  PipeFeeder replies_;
};
