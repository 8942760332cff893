// A timekeeper that runs several parties of the code under test (the writers and the reader of
// a pipe, each on a thread of its own) one at a time, and switches between them only where
// they wait: at every lock they take and every wait they make. Which party goes on at each
// such point is read from a schedule, a byte a decision, so that the fuzzer chooses the
// interleaving and any input replays it exactly. A party whose wait cannot end yet is passed
// over; when no party can go on, time moves to the earliest end of a wait. Parties that wait
// for each other for ever are a fault of their own.
//
// Only the thread that has the baton (a party, or the thread of `run` before the first and after
// the last) touches the clock's state; the baton passes through a semaphore of the thread it goes
// to, so a switch is one wake of that thread and one wait of the one that hands it on.
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/time.h"

class ScheduledClock final : public platform::Timekeeper {
 public:
  // Starts a thread for each party and puts itself in place for the whole process. The tick
  // count starts a minute before it wraps.
  explicit ScheduledClock(size_t parties);
  ~ScheduledClock();
  ScheduledClock(const ScheduledClock&) = delete;
  ScheduledClock& operator=(const ScheduledClock&) = delete;

  // Runs each party's work on its thread, one at a time, as the schedule's bytes choose (once
  // they run out, the party that has the turn keeps it while it can go on); returns when all
  // have ended.
  void run(const std::vector<std::function<void()>>& work, const uint8_t* schedule, size_t size);

  uint32_t tickCount() override;
  bool wait(const platform::WaitCondition& ready, uint32_t ms) override;

 private:
  // A thread's semaphore, given the baton by one post and waiting for it without spinning: a
  // waiter that spins or yields holds back the very thread it waits for when the machine's
  // cores are busy.
  class Turn {
   public:
    Turn() { sem_init(&semaphore_, 0, 0); }
    ~Turn() { sem_destroy(&semaphore_); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    void release() { sem_post(&semaphore_); }
    void acquire() {
      while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
      }
    }

   private:
    sem_t semaphore_;
  };
  using Ticks = uint64_t;
  static constexpr Ticks kNever = UINT64_MAX;
  static constexpr size_t kNone = SIZE_MAX;
  enum class State : uint8_t { kIdle, kStarting, kWaiting, kRunning, kDone };
  struct Party {
    State state = State::kIdle;
    Ticks deadline = kNever;
    uint64_t checked = 0;  // the generation it last found its wait unable to end at
    uint64_t since = 0;    // when it began to wait, for the order once the schedule runs out
    Turn turn;             // released when the baton comes to it
    std::thread thread;
  };

  void serve(size_t me);
  // With the baton: hands it to the party that goes on next (kNone once all are done), and
  // waits until the baton comes back to `me` when `me` is waiting.
  void pass(size_t me);
  void give(size_t party);
  size_t choose();

  Turn runEnded_;  // the baton back to the thread of `run`
  std::vector<Party> parties_;
  const std::vector<std::function<void()>>* work_ = nullptr;
  const uint8_t* schedule_ = nullptr;
  size_t scheduleLeft_ = 0;
  size_t current_ = kNone;   // the party with the baton
  uint64_t generation_ = 1;  // moves whenever a party gets on
  uint64_t waits_ = 0;
  Ticks now_;
  bool quit_ = false;
};
