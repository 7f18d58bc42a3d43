// The host language against CPython and Lua 5.4: each loop of programs/ is a whole fresh
// process (`studio run`, /usr/bin/python3, lua5.4) doing the same work, the repetitions of the
// three in a new random order each round. The first goals compare the medians of the whole
// processes, start-up included, as a user meets them. Each program also prints the time of
// its loop by its own clock, taken after it made and touched its buffer, and the loop-only
// goals compare those: steady state apart from start-up. A check value the program prints
// must agree between the three.
//
//   bench_language [--repetitions=N] [--goals=FILE]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/goals.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Loop {
    const char* program;  // programs/<name>.rbs, .py, .lua
    const char* label;
};

constexpr Loop kLoops[] = {
    {"invert", "MemoryBlock Byte invert, 512x512x4"},
    {"fib", "recursive Fib(25)"},
    {"fibclass", "recursive Fib(25), a method of a class"},
    {"words", "MemoryBlock UInt32Value Not, 512x512x4"},
};

struct Peer {
    const char* name;
    std::string command;  // empty when not installed
    const char* extension;
};

struct Ran {
    bool ok = false;
    double process_ms = NAN;
    double loop_ms = NAN;
    std::string check;  // the output without its last field
};

// The program of that name on PATH, or empty.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

Ran RunOnce(const Peer& peer, const std::string& program) {
    Ran ran;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return ran;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (std::string_view(peer.name) == "ours")
            execl(peer.command.c_str(), peer.command.c_str(), "run", program.c_str(), static_cast<char*>(nullptr));
        else
            execl(peer.command.c_str(), peer.command.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ran.process_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    size_t last = out.rfind(' ');
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || last == std::string::npos) return ran;
    ran.check = out.substr(0, last);
    ran.loop_ms = std::strtod(out.c_str() + last + 1, nullptr);
    ran.ok = true;
    return ran;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--repetitions=")) repetitions = std::max(1, std::atoi(argv[i] + 14));
        else if (argument.starts_with("--benchmark_repetitions=")) repetitions = std::max(1, std::atoi(argv[i] + 24));
    }
    std::vector<Peer> peers = {{"ours", WQZ_STUDIO, ".rbs"},
                               {"python3", access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "", ".py"},
                               {"lua5.4", OnPath("lua5.4"), ".lua"}};
    std::mt19937 random(std::random_device{}());
    bench::Goals goals("bench_language");
    std::printf("%-44s %9s %9s %9s   %9s %9s %9s   (ms, medians of %d; loop: by the program's own clock)\n", "whole process / loop",
                "ours", "python3", "lua5.4", "ours", "python3", "lua5.4", repetitions);
    // The loop of each program by ours, for the goals that compare two of ours.
    std::vector<double> ours_loops;
    for (const Loop& loop : kLoops) {
        std::vector<std::vector<double>> process(peers.size()), inner(peers.size());
        std::vector<std::string> checks(peers.size());
        bool agree = true;
        std::vector<size_t> order(peers.size());
        for (size_t p = 0; p < peers.size(); ++p) order[p] = p;
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t p : order) {
                const Peer& peer = peers[p];
                if (peer.command.empty()) continue;
                Ran ran = RunOnce(peer, std::string(WQZ_PROGRAMS) + "/" + loop.program + peer.extension);
                if (!ran.ok) {
                    std::fprintf(stderr, "bench_language: %s %s%s failed\n", peer.name, loop.program, peer.extension);
                    continue;
                }
                process[p].push_back(ran.process_ms);
                inner[p].push_back(ran.loop_ms);
                if (!checks[p].empty() && checks[p] != ran.check) agree = false;
                checks[p] = ran.check;
            }
        }
        for (size_t p = 1; p < peers.size(); ++p)
            if (!checks[p].empty() && checks[p] != checks[0]) agree = false;
        if (!agree) std::fprintf(stderr, "bench_language: the programs of %s do not agree on their result\n", loop.program);
        std::vector<double> whole(peers.size()), looped(peers.size());
        for (size_t p = 0; p < peers.size(); ++p) {
            whole[p] = bench::Median(process[p]);
            looped[p] = bench::Median(inner[p]);
        }
        std::printf("%-44s %9.2f %9.2f %9.2f   %9.2f %9.2f %9.2f\n", loop.label, whole[0], whole[1], whole[2], looped[0],
                    looped[1], looped[2]);
        double ours = agree ? whole[0] : NAN;
        double ours_loop = agree ? looped[0] : NAN;
        goals.Add(std::string(loop.label) + ": studio run / lua5.4", ours, whole[2], bench::Goal::AtMost, 1.0);
        goals.Add(std::string(loop.label) + ": python3 / studio run", ours, whole[1], bench::Goal::TimesFaster, 5.0);
        // The loop alone, start-up left out: what the compiled code does against the others'.
        goals.Add(std::string(loop.label) + ", loop: ours / lua5.4", ours_loop, looped[2], bench::Goal::AtMost, 1.0);
        goals.Add(std::string(loop.label) + ", loop: python3 / ours", ours_loop, looped[1], bench::Goal::TimesFaster, 5.0);
        ours_loops.push_back(ours_loop);
    }
    // A method of a class is called as cheaply as a method of the program, give or take the
    // object it is handed.
    goals.Add("Fib(25) as a class's method / as the program's, loop", ours_loops[2], ours_loops[1], bench::Goal::AtMost, 1.25);
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    return 0;
}
