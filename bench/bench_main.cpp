// The benchmark program's entry point: Google Benchmark's own table, then one
// RATIO line per registered comparison (ours / theirs, higher is better for us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio.h"

namespace ruvbench {

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> r;
  return r;
}

namespace {

std::map<std::string, std::vector<double>>& Measured() {
  static std::map<std::string, std::vector<double>> m;
  return m;
}

}  // namespace

void ReportRatio(const std::string& name, double value) { Measured()[name].push_back(value); }

namespace {

// Throughput of a run: bytes/s where the benchmark set it, else items/s, else runs/s.
double Throughput(const benchmark::BenchmarkReporter::Run& run) {
  auto it = run.counters.find("bytes_per_second");
  if (it != run.counters.end() && it->second.value > 0) return it->second.value;
  it = run.counters.find("items_per_second");
  if (it != run.counters.end() && it->second.value > 0) return it->second.value;
  double t = run.GetAdjustedRealTime();
  return t > 0 ? 1.0 / t : 0.0;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions, the mean aggregate stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate || !seen_mean_.count(name)) {
        throughput_[name] = Throughput(run);
        if (run.run_type == Run::RT_Aggregate) seen_mean_[name] = true;
      }
    }
  }
  void PrintRatios() const {
    std::printf("\n");
    for (const auto& r : Ratios()) {
      auto a = throughput_.find(r.ours);
      auto b = throughput_.find(r.theirs);
      if (a == throughput_.end() || b == throughput_.end() || b->second <= 0) continue;
      std::printf("RATIO %s %.3f\n", r.name.c_str(), a->second / b->second);
    }
    for (auto& m : Measured()) {
      std::vector<double> v = m.second;
      std::sort(v.begin(), v.end());
      std::printf("RATIO %s %.3f\n", m.first.c_str(), v[v.size() / 2]);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> throughput_;
  std::map<std::string, bool> seen_mean_;
};

}  // namespace
}  // namespace ruvbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ruvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
