// What a program run once pays: each trial is a fresh process that makes its worlds, does one
// large operation, disposes everything and exits; pixman does the same work on malloc'ed
// buffers in its own fresh processes. Trials alternate ours and the peer's, so drift hits both.
//
//   bench_oneshot [--repetitions=N] [--idle-gaps] [--goals=FILE]
//
// The work time runs from making the first buffer to freeing the last; loading the plug-in and
// the engine comes before it and shows only in the whole-process time. --idle-gaps also times
// making a fresh 8192-square world after pauses of a few seconds in one process.
#include <pixman.h>
#include <studio/studio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/goals.h"

namespace {

using studio::Object;
using studio::Value;
using Clock = std::chrono::steady_clock;

// Without --trial the program is the parent: it starts itself again for each trial, reads the one
// number the child prints and compares the medians of the two sides. With --trial it is the child:
// RunChild picks the operation, OursOnce or PixmanOnce does the work between two clock readings,
// and the time goes to standard output, which is a pipe to the parent. Error messages therefore go
// to standard error, and a failed child shows itself by its exit status. Both sides scale a source
// of 4096 square to 8192 square.
constexpr int32_t kSource = 4096, kTarget = 8192;

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Cheap content at about memcpy speed: rows are windows into one pattern twice the row long.
void FillSource(uint8_t* base, size_t stride, int32_t width, int32_t height) {
    std::vector<uint8_t> pattern(size_t(width) * 8);
    uint32_t noise = 12345;
    for (size_t i = 0; i < pattern.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The first byte of each pixel is 0xFF. The others add a slow ramp, one step every four
        // pixels, to noise from 0 to 7, and wrap around at 256.
        pattern[i] = i % 4 == 0 ? 0xFF : uint8_t((i / 16) + (noise >> 29));
    }
    // Row y starts y * 7 % width pixels into the pattern: at width 4096, row 600 starts at 4200 %
    // 4096 = 104, which is byte 416. The offset stays below width, so one row always fits into the
    // rest of the pattern, and whole pixels keep the 0xFF bytes in their place.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(base + size_t(y) * stride, pattern.data() + 4 * size_t(y * 7 % width), size_t(width) * 4);
}

// One entry drives both sides: accuracy selects our call and filter the pixman one. The name is
// the first half of a --trial argument, so each entry needs its own.
struct Operation {
    const char* name;
    const char* label;
    int32_t accuracy;              // for Scale; -1 draws with DrawGWorld
    pixman_filter_t filter;
};

constexpr Operation kOperations[] = {
    {"draw2x", "one-shot DrawGWorld 2x 4096 / pixman nearest", -1, PIXMAN_FILTER_NEAREST},
    {"scale2x", "one-shot Scale bilinear 2x 4096 / pixman bilinear", 0x200, PIXMAN_FILTER_BILINEAR},
};

class Host {
public:
    // The member host_ is already built when this body runs, so NewWorld and Call can be used
    // here.
    Host() {
        if (studio::Result<void> loaded = host_.Load(WQZ_PLUGIN_FILE); !loaded.ok()) Fail(loaded.error());
        Object probe = NewWorld(1, 1);  // loads the engine before anything is timed
        Call(probe, "Close");
    }
    Object NewWorld(int32_t width, int32_t height) {
        Object object = host_.NewInstance("GWorldWQZ").value();
        Call(object, "NewGWorld", {Value::Integer(width), Value::Integer(height), Value::Integer(32)});
        if (Property(object, "Lasterror") != 0) Fail("NewGWorld failed");
        return object;
    }
    Value Call(const Object& self, std::string_view name, std::vector<Value> args = {}) {
        studio::Result<studio::Outcome> outcome = host_.Call(self, name, args);
        if (!outcome.ok()) Fail(outcome.error());
        return outcome->value;
    }
    int32_t Property(const Object& self, std::string_view name) {
        return host_.Get(self, name).value().value.AsInteger();
    }

private:
    // In a child, the nonzero exit status is what makes RunTrial give up; standard output is kept
    // for the time alone.
    [[noreturn]] static void Fail(const std::string& message) {
        std::fprintf(stderr, "bench_oneshot: %s\n", message.c_str());
        std::exit(1);
    }
    studio::Studio host_;
};

double OursOnce(const Operation& operation) {
    // Loaded before the clock starts, and destroyed only after the time has been taken.
    Host host;
    const Clock::time_point start = Clock::now();
    {
        // Both objects end with this block, before the second clock reading, so letting go of them
        // counts as work.
        Object source = host.NewWorld(kSource, kSource), target = host.NewWorld(kTarget, kTarget);
        FillSource(static_cast<uint8_t*>(host.Call(source, "DataPtr").AsPtr()), size_t(host.Property(source, "RowBytes")),
                   kSource, kSource);
        if (operation.accuracy < 0)
            host.Call(target, "DrawGWorld",
                      {source, Value::Integer(0), Value::Integer(0), Value::Integer(kSource), Value::Integer(kSource),
                       Value::Integer(0), Value::Integer(0), Value::Integer(kTarget), Value::Integer(kTarget)});
        else
            host.Call(source, "Scale", {target, Value::Integer(operation.accuracy)});
        host.Call(source, "Close");
        host.Call(target, "Close");
    }
    return Milliseconds(start, Clock::now());
}

double PixmanOnce(const Operation& operation) {
    const Clock::time_point start = Clock::now();
    auto* source = static_cast<uint32_t*>(std::malloc(size_t(kSource) * kSource * 4));
    // The target is left unwritten. PIXMAN_OP_SRC replaces pixels without reading them, so this
    // memory is first touched by the composite, inside the timing.
    auto* target = static_cast<uint32_t*>(std::malloc(size_t(kTarget) * kTarget * 4));
    if (!source || !target) std::exit(1);
    FillSource(reinterpret_cast<uint8_t*>(source), size_t(kSource) * 4, kSource, kSource);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSource, kSource, source, kSource * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, kTarget, kTarget, target, kTarget * 4);
    pixman_transform_t transform;
    // Source over target, because the transform leads from target back to source: 4096 / 8192 =
    // 0.5, which 16.16 fixed point holds exactly as 32768.
    const pixman_fixed_t ratio = pixman_double_to_fixed(double(kSource) / kTarget);
    pixman_transform_init_scale(&transform, ratio, ratio);
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, operation.filter, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kTarget, kTarget);
    // The images only borrow the malloc'ed memory, so they are dropped first and the buffers still
    // have to be freed by hand.
    pixman_image_unref(from);
    pixman_image_unref(to);
    std::free(source);
    std::free(target);
    return Milliseconds(start, Clock::now());
}

// Fresh 8192-square worlds after pauses, as a program that waits for its user meets them.
void IdleGaps() {
    Host host;
    for (int trial = 0; trial < 4; ++trial) {
        // The pause and the Close stay outside the timing; the four trials add about 12 seconds to
        // a run.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const Clock::time_point start = Clock::now();
        Object world = host.NewWorld(kTarget, kTarget);
        const double made = Milliseconds(start, Clock::now());
        host.Call(world, "Close");
        std::printf("NewGWorld 8192 after a 3 s pause: %.1f ms\n", made);
    }
}

// The child measures work_ms itself. The parent measures process_ms, from before the fork until
// the child has been reaped, so it also covers loading and teardown.
struct Trial {
    double work_ms;
    double process_ms;
};

// Runs this program again as `--trial=NAME/WHO` and reads the work time it prints.
Trial RunTrial(const std::string& trial) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::exit(1);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        const std::string argument = "--trial=" + trial;
        execl("/proc/self/exe", "bench_oneshot", argument.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the output buffers copied from the parent
        // unflushed, so the table header is not printed twice, and 127 makes the parent report a
        // failure.
        _exit(127);
    }
    // The parent's copy of the write end must go, or the read would wait forever on a child that
    // dies without printing.
    close(pipe_ends[1]);
    char text[64] = {};
    // The child prints one short line, so one read takes it. Leaving the last byte of the zeroed
    // buffer alone keeps the text terminated for strtod.
    ssize_t got = read(pipe_ends[0], text, sizeof text - 1);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const double process_ms = Milliseconds(start, Clock::now());
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_oneshot: trial %s failed\n", trial.c_str());
        std::exit(1);
    }
    return {std::strtod(text, nullptr), process_ms};
}

int RunChild(std::string_view trial) {
    for (const Operation& operation : kOperations) {
        const std::string name = operation.name;
        if (trial == name + "/ours") {
            std::printf("%.3f\n", OursOnce(operation));
            return 0;
        }
        if (trial == name + "/pixman") {
            std::printf("%.3f\n", PixmanOnce(operation));
            return 0;
        }
    }
    std::fprintf(stderr, "bench_oneshot: no trial %.*s\n", int(trial.size()), trial.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    bool idle_gaps = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A child has to leave here, before the trial loop below could start children of its own.
        if (argument.starts_with("--trial=")) return RunChild(argument.substr(8));
        // 14 is the length of the flag up to its equals sign. atoi gives 0 for text that is no
        // number, and max turns that into one repetition.
        if (argument.starts_with("--repetitions=")) repetitions = std::max(1, std::atoi(argv[i] + 14));
        else if (argument.starts_with("--benchmark_repetitions=")) repetitions = std::max(1, std::atoi(argv[i] + 24));
        else if (argument == "--idle-gaps") idle_gaps = true;
    }
    std::printf("%-52s %12s %12s %12s %12s %7s\n", "one-shot, fresh process per trial", "ours ms", "pixman ms",
                "ours proc ms", "peer proc ms", "ratio");
    bench::Goals goals("bench_oneshot");
    for (const Operation& operation : kOperations) {
        std::vector<double> ours, peer, ours_process, peer_process;
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            const Trial a = RunTrial(std::string(operation.name) + "/ours");
            const Trial b = RunTrial(std::string(operation.name) + "/pixman");
            ours.push_back(a.work_ms);
            ours_process.push_back(a.process_ms);
            peer.push_back(b.work_ms);
            peer_process.push_back(b.process_ms);
        }
        // The ratio is taken between the two medians, not pair by pair. The goal judges the work
        // time alone; the whole-process medians are only printed.
        const double ours_ms = bench::Median(ours), peer_ms = bench::Median(peer);
        std::printf("%-52s %12.1f %12.1f %12.1f %12.1f %7.2f\n", operation.name, ours_ms, peer_ms,
                    bench::Median(ours_process), bench::Median(peer_process), ours_ms / peer_ms);
        goals.Add(operation.label, ours_ms, peer_ms, bench::Goal::AtMost, 1.1);
    }
    if (idle_gaps) IdleGaps();
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    return 0;
}
