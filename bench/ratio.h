// Comparisons printed after the run as "RATIO <name> <ours/theirs throughput>".
#pragma once
#include <string>
#include <vector>

namespace ruvbench {

struct Ratio {
  std::string name;
  std::string ours;    // full benchmark run name, e.g. "BM_Sm3_Ours/1048576"
  std::string theirs;
};

std::vector<Ratio>& Ratios();

// A ratio that a benchmark measures itself (timing both sides in its own batches),
// printed as a RATIO line beside the others; with repetitions, their median.
void ReportRatio(const std::string& name, double value);

struct RatioRegistrar {
  RatioRegistrar(const char* name, const char* ours, const char* theirs) {
    Ratios().push_back({name, ours, theirs});
  }
};

}  // namespace ruvbench

#define RUV_RATIO_CAT2(a, b) a##b
#define RUV_RATIO_CAT(a, b) RUV_RATIO_CAT2(a, b)
#define RUV_RATIO(name, ours, theirs) \
  static ::ruvbench::RatioRegistrar RUV_RATIO_CAT(ruv_ratio_, __LINE__)(name, ours, theirs)
