// Parse + decide for the URLs the main window sees most: a dashboard page and
// a long external link with tracking parameters.
#include <benchmark/benchmark.h>

#include <string>

#include "base/url.h"
#include "src/navigation_decision.h"

namespace {

constexpr std::string_view kDashboardHost = "dashboard.tavrin.example";

void parse_and_decide(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto target = tavrin::url::Url::parse(text);
    auto decision = target ? tavrin::navigation::decide(*target, kDashboardHost)
                           : tavrin::navigation::Decision::kAllow;
    benchmark::DoNotOptimize(decision);
  }
}

void BM_DashboardUrl(benchmark::State& state) {
  parse_and_decide(state, "https://dashboard.tavrin.example/dashboard/orders?tab=open#row-42");
}
BENCHMARK(BM_DashboardUrl);

void BM_LongExternalUrl(benchmark::State& state) {
  std::string text =
      "https://www.news.example.com/markets/2024/06/12/"
      "central-bank-holds-rates-steady-as-inflation-cools-analysts-expect-cut-in-autumn/"
      "?utm_source=tavrin&utm_medium=dashboard&utm_campaign=morning-brief&utm_content=headline";
  for (int i = 0; i < 12; ++i) text += "&ref" + std::to_string(i) + "=abcdefghijklmnopqrstuvwxyz";
  text += "#section-rates-and-outlook";
  parse_and_decide(state, text);
}
BENCHMARK(BM_LongExternalUrl);

// The table alone, on a URL parsed beforehand: what the policy adds to parsing.
void BM_DecideOnly(benchmark::State& state) {
  auto target = tavrin::url::Url::parse("https://dashboard.tavrin.example/dashboard/orders");
  if (!target) {
    state.SkipWithError("the URL does not parse");
    return;
  }
  for (auto _ : state) {
    auto decision = tavrin::navigation::decide(*target, kDashboardHost);
    benchmark::DoNotOptimize(decision);
  }
}
BENCHMARK(BM_DecideOnly);

}  // namespace
