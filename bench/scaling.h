// How far work runs in parallel: batches of one thread and of n threads, each at
// least a given time long, alternating, several workloads in the same rounds. The
// best batch of each side counts. A shared machine changes speed between runs (by
// twice, with busy neighbours): timed once each, one side could fall in a fast
// moment and the other in a slow one, and that would decide the ratio; alternating
// batches see the same moments, and the best of each is the least disturbed.
#pragma once
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace ruvbench {

// A workload: each thread of a batch makes its own operation first (with its own
// buffers and contexts), then calls it until the batch ends; false stops it as failed.
using Operation = std::function<bool()>;
using Workload = std::function<Operation()>;

struct Scaling {
  double one = 0, many = 0;        // best operations per second, one thread and n threads
  double cpuOne = 0, cpuMany = 0;  // CPU seconds per operation in those batches
  uint64_t operations = 0;         // in all batches
  bool ok = true;
  double ratio() const { return one > 0 ? many / one : 0; }
  // How much more CPU an operation takes on n threads than on one (1: none).
  double cpuGrowth() const { return cpuOne > 0 ? cpuMany / cpuOne : 0; }
};

namespace detail {

inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Batch {
  uint64_t operations = 0;
  double opsPerSecond = 0;
  double cpuPerOp = 0;
  bool ok = true;
};

// `threads` threads call their operation until `length` has passed since they all
// started; the operations still running then finish and count.
inline Batch RunBatch(const Workload& make, int threads, std::chrono::milliseconds length) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false}, failed{false};
  std::vector<uint64_t> ops(static_cast<size_t>(threads), 0);
  std::vector<double> cpu(static_cast<size_t>(threads), 0);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      Operation op = make();
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const double cpu0 = ThreadCpuSeconds();
      uint64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!op()) {
          failed = true;
          break;
        }
        ++n;
      }
      cpu[static_cast<size_t>(i)] = ThreadCpuSeconds() - cpu0;
      ops[static_cast<size_t>(i)] = n;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Batch b;
  uint64_t total = 0;
  double cpuTotal = 0;
  for (int i = 0; i < threads; ++i) {
    total += ops[static_cast<size_t>(i)];
    cpuTotal += cpu[static_cast<size_t>(i)];
  }
  b.operations = total;
  b.ok = !failed && total > 0;
  if (b.ok) {
    b.opsPerSecond = static_cast<double>(total) / seconds;
    b.cpuPerOp = cpuTotal / static_cast<double>(total);
  }
  return b;
}

}  // namespace detail

// `rounds` rounds; in each, every workload runs one batch on one thread, then one on
// `threads` threads. One result per workload, in order.
inline std::vector<Scaling> MeasureScaling(const std::vector<Workload>& work, int threads, int rounds,
                                           std::chrono::milliseconds length) {
  std::vector<Scaling> out(work.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t w = 0; w < work.size(); ++w) {
      for (int n : {1, threads}) {
        const detail::Batch b = detail::RunBatch(work[w], n, length);
        Scaling& s = out[w];
        s.ok = s.ok && b.ok;
        s.operations += b.operations;
        double& best = n == 1 ? s.one : s.many;
        if (b.ok && b.opsPerSecond > best) {
          best = b.opsPerSecond;
          (n == 1 ? s.cpuOne : s.cpuMany) = b.cpuPerOp;
        }
      }
    }
  }
  return out;
}

}  // namespace ruvbench
