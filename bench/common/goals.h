// The goals a benchmark program checks: each row compares our median with a peer's (or a
// figure with its bound) and says met or missed. Every program prints its own rows and, given
// a file, appends them as tab-separated lines, from which scripts/run-benchmarks prints the one
// table of every goal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// NaN for no values.
inline double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

enum class Goal {
    AtMost,        // ours / peer at most the bound
    TimesFaster,   // peer / ours at least the bound
};

class Goals {
public:
    explicit Goals(std::string program) : program_(std::move(program)) {}

    // Times in milliseconds (or any figures of one unit); a NaN on either side is a missed row
    // that says the figure is missing.
    void Add(std::string label, double ours, double peer, Goal goal, double bound, std::string unit = "ms") {
        Row row{std::move(label), ours, peer, goal, bound, std::move(unit), NAN, false};
        row.ratio = goal == Goal::AtMost ? ours / peer : peer / ours;
        row.met = !std::isnan(row.ratio) && (goal == Goal::AtMost ? row.ratio <= bound : row.ratio >= bound);
        rows_.push_back(std::move(row));
    }

    void Print() const {
        std::printf("\n%-62s %12s %12s %9s %10s  %s\n", "goal", "ours", "peer", "ratio", "bound", "verdict");
        for (const Row& row : rows_) {
            const std::vector<std::string> fields = Fields(row);
            std::printf("%-62s %12s %12s %9s %10s  %s\n", fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
                        fields[3].c_str(), fields[4].c_str(), fields[5].c_str());
        }
    }

    // One line per row: program, goal, ours, peer, ratio, bound, verdict.
    void Append(const std::string& path) const {
        FILE* file = std::fopen(path.c_str(), "a");
        if (!file) return;
        for (const Row& row : rows_) {
            const std::vector<std::string> fields = Fields(row);
            std::fprintf(file, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", program_.c_str(), fields[0].c_str(), fields[1].c_str(),
                         fields[2].c_str(), fields[3].c_str(), fields[4].c_str(), fields[5].c_str());
        }
        std::fclose(file);
    }

private:
    struct Row {
        std::string label;
        double ours, peer;
        Goal goal;
        double bound;
        std::string unit;
        double ratio;
        bool met;
    };

    static std::string Format(const char* format, double value) {
        if (std::isnan(value)) return "-";
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

    static std::vector<std::string> Fields(const Row& row) {
        const bool faster = row.goal == Goal::TimesFaster;
        return {row.label,
                Format(("%.2f " + row.unit).c_str(), row.ours),
                Format(("%.2f " + row.unit).c_str(), row.peer),
                Format(faster ? "%.1fx" : "%.3f", row.ratio),
                Format(faster ? ">= %.1fx" : "<= %.2f", row.bound),
                std::isnan(row.ratio) ? "missed (not measured)" : row.met ? "met" : "MISSED"};
    }

    std::string program_;
    std::vector<Row> rows_;
};

// The value of `--goals=FILE` among the arguments, or empty.
inline std::string GoalsFile(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string argument = argv[i]; argument.rfind("--goals=", 0) == 0) return argument.substr(8);
    return {};
}

}  // namespace bench
