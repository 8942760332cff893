// Runs independent pieces of work on all the threads asked for. The matcher keeps its settings
// and its last probe per thread, so its calls may run side by side.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace wgeval {

// work(i) for every i below count; each thread takes the next i when it is done with one, so
// pieces of unequal length share out evenly.
template <class Work>
void ParallelFor(size_t count, unsigned threads, const Work& work) {
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min<size_t>(threads, count); ++t) helpers.emplace_back(run);
  run();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace wgeval
