// The console report of a benchmark program, keeping the real time of each benchmark so that the
// program can print the ratio of one to the baseline measured in the same run.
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
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "<measured> / <baseline>: <ratio> (<m> / <b> <note>)" for two benchmarks by their reported
    // names (with "/real_time" when they use real time), times in the benchmarks' own unit; nothing when
    // either did not run.
    void printRatio(const std::string& measured, const std::string& baseline, const std::string& note) const
    {
        auto m = times_.find(measured);
        auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end() || b->second <= 0)
            return;
        std::printf("%s / %s: %.3f (%.4g / %.4g %s)\n", measured.c_str(), baseline.c_str(), m->second / b->second,
                    m->second, b->second, note.c_str());
    }

private:
    std::map<std::string, double> times_;
};

} // namespace KavoBench
