// What the Google Benchmark programs share: a reporter that keeps every repetition's time so
// goals compare medians, and Pillow's BOX filter timed in a process of its own.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/goals.h"

namespace bench {

// Shows what the console reporter shows and keeps each benchmark's times by its name without
// the repetition, iteration and time-type fields. With --benchmark_report_aggregates_only (or
// display_aggregates_only) only the aggregates arrive, and their median is taken as it is.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = BaseName(run);
            if (run.run_type == Run::RT_Iteration) {
                times_[name].push_back(run.GetAdjustedRealTime());
                for (const auto& [counter, value] : run.counters) counters_[name][counter] = value;
            } else if (run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedRealTime();
                for (const auto& [counter, value] : run.counters) counters_[name][counter] = value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median time per iteration in the benchmark's unit, or NaN when it did not run.
    double Time(const std::string& name) const {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        auto it = times_.find(name);
        return it == times_.end() ? NAN : Median(it->second);
    }
    // A user counter of the benchmark's last repetition (counters here do not vary), or NaN.
    double Counter(const std::string& name, const std::string& counter) const {
        auto it = counters_.find(name);
        if (it == counters_.end()) return NAN;
        auto found = it->second.find(counter);
        return found == it->second.end() ? NAN : double(found->second);
    }

private:
    static std::string BaseName(const Run& run) {
        benchmark::BenchmarkName name = run.run_name;
        name.repetitions.clear();
        name.iterations.clear();
        name.min_time.clear();
        name.time_type.clear();
        return name.str();
    }
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// Milliseconds of Pillow's BOX resize of a side x side RGBA image, the median of five, with the
// image made before timing; NaN without Pillow.
inline double PillowBoxMilliseconds(int side, int target_side) {
    char command[512];
    std::snprintf(command, sizeof command,
                  "/usr/bin/python3 -c \"import time,statistics;from PIL import Image;"
                  "im=Image.new('RGBA',(%d,%d),(1,2,3,255));im.resize((%d,%d),Image.BOX);r=[];"
                  "[(t:=time.perf_counter(),im.resize((%d,%d),Image.BOX),r.append(time.perf_counter()-t)) "
                  "for _ in range(5)];print(statistics.median(r)*1000)\" 2>/dev/null",
                  side, side, target_side, target_side, target_side, target_side);
    FILE* pipe = popen(command, "r");
    if (!pipe) return NAN;
    double ms = NAN;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = NAN;
    pclose(pipe);
    return ms;
}

}  // namespace bench
