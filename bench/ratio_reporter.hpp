// The console report of a benchmark program, keeping the real time of each benchmark so that the
// program can print the ratio of one to the baseline measured in the same run. With repetitions
// (--benchmark_repetitions, best with --benchmark_enable_random_interleaving on a shared machine) the
// ratio is that of the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace KavoBench {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "median")
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<measured> / <baseline>: <ratio> (<m> / <b> <note>)" for two benchmarks by their reported
    // names (with "/real_time" when they use real time), times in the benchmarks' own unit; nothing when
    // either did not run.
    void printRatio(const std::string& measured, const std::string& baseline, const std::string& note) const
    {
        const bool ofMedians = medians_.count(measured) && medians_.count(baseline);
        const std::map<std::string, double>& times = ofMedians ? medians_ : times_;
        auto m = times.find(measured);
        auto b = times.find(baseline);
        if (m == times.end() || b == times.end() || b->second <= 0)
            return;
        std::printf("%s / %s: %.3f (%.4g / %.4g %s%s)\n", measured.c_str(), baseline.c_str(), m->second / b->second,
                    m->second, b->second, note.c_str(), ofMedians ? ", medians" : "");
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> medians_;
};

} // namespace KavoBench
