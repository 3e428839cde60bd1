// URL parsing on the navigation path: every navigation of the main window is
// parsed once before the policy decides.
#include <benchmark/benchmark.h>

#include <string>

#include "base/url.h"

namespace {

void parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto url = tavrin::url::Url::parse(text);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseDashboardUrl(benchmark::State& state) {
  parse(state, "https://dashboard.tavrin.example/dashboard?tab=orders#top");
}
BENCHMARK(BM_ParseDashboardUrl);

// About 300 characters, most of them query parameters that need no encoding.
void BM_ParseLongExternalUrl(benchmark::State& state) {
  parse(state,
        "https://research.example-broker.com/markets/equities/analysis/2024/q3/"
        "semiconductor-outlook-and-supply-chain-risks.html?utm_source=tavrin&utm_medium=dashboard"
        "&utm_campaign=quarterly_review&ref=orders_panel&session=8f14e45fceea167a5a36dedd4bea2543"
        "&lang=en-US&view=full&sort=desc&page=3#section-4");
}
BENCHMARK(BM_ParseLongExternalUrl);

}  // namespace
