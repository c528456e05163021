// Two ways of doing the same work, run turn about within one benchmark, so that a machine
// shared with other work loads both alike: the counters give each side's median time and their
// ratio (ours over the reference).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchsupport {

// Wall time of one call, in milliseconds.
template <typename Work>
double millisecondsOf(const Work& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of the values (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Ours, typename Reference>
void runPaired(benchmark::State& state, const Ours& ours, const Reference& reference)
{
    std::vector<double> a, b;
    ours(); // warm: frames, caches and pages of both sides in place
    reference();
    for (auto _ : state) {
        a.push_back(millisecondsOf(ours));
        b.push_back(millisecondsOf(reference));
    }
    const double oursMs = median(a), referenceMs = median(b);
    state.counters["ours_ms"] = oursMs;
    state.counters["reference_ms"] = referenceMs;
    state.counters["ratio"] = referenceMs > 0 ? oursMs / referenceMs : 0;
}

// As runPaired for work that makes something new each time (a first fill): each side returns what
// it made, which is destroyed untimed before the next call, so every timed call is a first time.
template <typename MakeOurs, typename MakeReference>
void runPairedFirstTimes(benchmark::State& state, const MakeOurs& makeOurs, const MakeReference& makeReference)
{
    std::vector<double> a, b;
    for (auto _ : state) {
        {
            decltype(makeOurs()) made;
            a.push_back(millisecondsOf([&] { made = makeOurs(); }));
        }
        {
            decltype(makeReference()) made;
            b.push_back(millisecondsOf([&] { made = makeReference(); }));
        }
    }
    const double oursMs = median(a), referenceMs = median(b);
    state.counters["ours_ms"] = oursMs;
    state.counters["reference_ms"] = referenceMs;
    state.counters["ratio"] = referenceMs > 0 ? oursMs / referenceMs : 0;
}

} // namespace benchsupport
