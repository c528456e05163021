// Two ways of doing the same work, run turn about within one benchmark, so that a machine
// shared with other work loads both alike: the counters give each side's median time and their
// ratio (ours over the reference).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchsupport {

template <typename Ours, typename Reference>
void runPaired(benchmark::State& state, const Ours& ours, const Reference& reference)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> a, b;
    auto time = [](const auto& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    ours(); // warm: frames, caches and pages of both sides in place
    reference();
    for (auto _ : state) {
        a.push_back(time(ours));
        b.push_back(time(reference));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double oursMs = median(a), referenceMs = median(b);
    state.counters["ours_ms"] = oursMs;
    state.counters["reference_ms"] = referenceMs;
    state.counters["ratio"] = referenceMs > 0 ? oursMs / referenceMs : 0;
}

} // namespace benchsupport
