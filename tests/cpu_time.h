// Time properties that hold on a busy machine. Wall time grows with whatever
// else the machine runs; the CPU time of the calling thread does not, so a
// test compares the thread's CPU time of two sizes of one piece of work,
// measured in the same run over tens of milliseconds, best of several, with
// a margin. Figures of speed belong in bench/, not in tests.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace orvelle_test {

// The one bound on wall time a test may use: it tells a prompt return from
// a wait of a minute (the client's 60 s receive time-out, a server that
// stalls that long, a call that blocks), with seconds to spare on a loaded,
// sanitized run.
inline constexpr std::chrono::seconds prompt_return_limit{20};

// CPU seconds the calling thread has used so far.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least thread CPU time, in seconds, that one call of `work` took over
// `runs` calls. Work done on other threads is not counted.
template <class Work>
double BestCpuSeconds(Work&& work, int runs = 3) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < runs; ++run) {
    const double start = ThreadCpuSeconds();
    work();
    best = std::min(best, ThreadCpuSeconds() - start);
  }
  return best;
}

// Work shorter than this is repeated until it takes this long before it is
// timed: a few milliseconds of CPU time are at the mercy of the timer, of
// caches shared with a busy machine and of one-off costs.
inline constexpr double kLeastTimedSeconds = 0.02;

// `work` called `repeats` times over, as one piece of work.
template <class Work>
auto Repeated(Work& work, int repeats) {
  return [&work, repeats] {
    for (int i = 0; i < repeats; ++i) work();
  };
}

// How many calls of `work` take at least kLeastTimedSeconds of thread CPU
// time (at most 1 << 20).
template <class Work>
int RepeatsForTiming(Work&& work) {
  int repeats = 1;
  for (;;) {
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < repeats; ++i) work();
    const double seconds = ThreadCpuSeconds() - start;
    if (seconds >= kLeastTimedSeconds || repeats >= (1 << 20)) return repeats;
    // Aim a quarter past the mark, at most 64 times more calls at once.
    const double factor = seconds > 0 ? 1.25 * kLeastTimedSeconds / seconds : 64.0;
    repeats = static_cast<int>(std::min<double>(1 << 20, repeats * std::clamp(factor, 2.0, 64.0)));
  }
}

// The least thread CPU time of one call of `work`, timed over as many calls
// as take tens of milliseconds, best of `runs`.
template <class Work>
double PerCallCpuSeconds(Work&& work, int runs = 3) {
  const int repeats = RepeatsForTiming(work);
  return BestCpuSeconds(Repeated(work, repeats), runs) / repeats;
}

// How much more thread CPU time `large()` takes than `small()`, best of
// `runs` each. Both are called as many times as make `small` take tens of
// milliseconds, so that the ratio is never decided by the timer or by a
// floor (the small side is still floored at a millisecond, for work the
// clock cannot see at all), and their runs alternate, so that both meet
// the same load on a shared core.
template <class Small, class Large>
double CpuTimeRatio(Small&& small, Large&& large, int runs = 3) {
  const int repeats = RepeatsForTiming(small);
  double small_seconds = std::numeric_limits<double>::infinity();
  double large_seconds = small_seconds;
  for (int run = 0; run < runs; ++run) {
    small_seconds = std::min(small_seconds, BestCpuSeconds(Repeated(small, repeats), 1));
    large_seconds = std::min(large_seconds, BestCpuSeconds(Repeated(large, repeats), 1));
  }
  return large_seconds / std::max(small_seconds, 1e-3);
}

}  // namespace orvelle_test
