// What the benchmark programs share: a reporter that keeps each time for the ratio table, and
// Pillow's BOX filter timed in a process of its own.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Repeated benchmarks are also kept by their median, under the name ending "_median".
        for (const Run& run : runs)
            if (run.iterations > 0 && !run.error_occurred &&
                (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The time per iteration in the benchmark's unit, or NaN when it did not run.
    double Time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? NAN : it->second;
    }

private:
    std::map<std::string, double> times_;
};

// Milliseconds of Pillow's BOX resize of a side x side RGBA image, best of three; NaN without Pillow.
inline double PillowBoxMilliseconds(int side, int target_side) {
    char command[512];
    std::snprintf(command, sizeof command,
                  "/usr/bin/python3 -c \"import time;from PIL import Image;im=Image.new('RGBA',(%d,%d),(1,2,3,255));"
                  "r=[];[(t:=time.perf_counter(),im.resize((%d,%d),Image.BOX),r.append(time.perf_counter()-t)) "
                  "for _ in range(3)];print(min(r)*1000)\" 2>/dev/null",
                  side, side, target_side, target_side);
    FILE* pipe = popen(command, "r");
    if (!pipe) return NAN;
    double ms = NAN;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = NAN;
    pclose(pipe);
    return ms;
}

}  // namespace bench
