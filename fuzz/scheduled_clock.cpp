#include "fuzz/scheduled_clock.h"

#include <algorithm>

#include "fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kStartTick = (uint64_t{1} << 32) - 60000;
thread_local size_t t_party = SIZE_MAX;

}  // namespace

ScheduledClock::ScheduledClock(size_t parties) : parties_(parties), now_(kStartTick) {
  for (size_t i = 0; i < parties; ++i)
    parties_[i].thread = std::thread(&ScheduledClock::serve, this, i);
  platform::UseTimekeeper(this);
}

ScheduledClock::~ScheduledClock() {
  platform::UseTimekeeper(nullptr);
  quit_ = true;
  for (Party& party : parties_) party.turn.release();
  for (Party& party : parties_) party.thread.join();
}

uint32_t ScheduledClock::tickCount() {
  return static_cast<uint32_t>(now_);
}

void ScheduledClock::run(const std::vector<std::function<void()>>& work, const uint8_t* schedule,
                         size_t size) {
  work_ = &work;
  schedule_ = schedule;
  scheduleLeft_ = size;
  for (Party& party : parties_) {
    party.state = State::kStarting;
    party.since = waits_++;
  }
  give(choose());
  runEnded_.acquire();
  for (Party& party : parties_) party.state = State::kIdle;
  work_ = nullptr;
}

void ScheduledClock::serve(size_t me) {
  t_party = me;
  for (;;) {
    parties_[me].turn.acquire();
    if (quit_) return;
    parties_[me].state = State::kRunning;
    ++generation_;
    (*work_)[me]();
    parties_[me].state = State::kDone;
    ++generation_;
    pass(me);
  }
}

size_t ScheduledClock::choose() {
  for (;;) {
    std::vector<size_t> able;
    bool anyWaiting = false;
    for (size_t i = 0; i < parties_.size(); ++i) {
      const Party& party = parties_[i];
      if (party.state == State::kStarting ||
          (party.state == State::kWaiting && party.checked != generation_)) {
        able.push_back(i);
      }
      anyWaiting = anyWaiting || party.state == State::kWaiting;
    }
    if (!able.empty()) {
      if (scheduleLeft_ > 0) {
        --scheduleLeft_;
        return able[*schedule_++ % able.size()];
      }
      // Past the schedule, the party with the baton goes on while it can, and then the one
      // that waited longest.
      if (std::find(able.begin(), able.end(), current_) != able.end()) return current_;
      return *std::min_element(able.begin(), able.end(), [&](size_t a, size_t b) {
        return parties_[a].since < parties_[b].since;
      });
    }
    if (!anyWaiting) return kNone;
    // Nobody's wait can end now: time moves to the earliest end, and every waiting party looks
    // again.
    Ticks next = kNever;
    for (const Party& party : parties_) {
      if (party.state == State::kWaiting) next = std::min(next, party.deadline);
    }
    if (next == kNever) FuzzFailure("the parties wait for each other for ever");
    now_ = std::max(now_, next);
    ++generation_;
  }
}

void ScheduledClock::give(size_t party) {
  current_ = party;
  if (party == kNone) {
    runEnded_.release();
  } else {
    parties_[party].turn.release();
  }
}

void ScheduledClock::pass(size_t me) {
  size_t next = choose();
  if (next == me) return;
  // Once the baton is given, the state is the next party's.
  bool waiting = parties_[me].state == State::kWaiting;
  give(next);
  if (waiting) parties_[me].turn.acquire();
}

bool ScheduledClock::wait(const platform::WaitCondition& ready, uint32_t ms) {
  size_t me = t_party;
  // Outside a run nothing else goes on: a wait is one look.
  if (me >= parties_.size()) return ready();
  Party& party = parties_[me];
  party.state = State::kWaiting;
  party.deadline = ms == 0xFFFFFFFF ? kNever : now_ + ms;
  party.since = waits_++;
  for (;;) {
    // Every wait is a point where another party may go on first.
    pass(me);
    bool held = ready();
    if (held || now_ >= party.deadline) {
      party.state = State::kRunning;
      ++generation_;
      return held;
    }
    party.checked = generation_;
  }
}
