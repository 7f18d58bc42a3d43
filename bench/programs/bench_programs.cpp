// Whole programs as users run them: a folder of JPEG photographs thumbnailed to PNG, converted
// to TIFF, converted to PNG, each job a host-language program run by `studio run` beside the
// same job in Pillow, ImageMagick (`mogrify`) and vips (`vipsthumbnail`, `vips copy`). Every
// run is a whole process (or, for `vips copy`, one process per photograph), pinned to one
// processor; the runs of one repetition go in a shuffled order, so a passing load falls on all
// alike. Times are wall-clock medians; memory is the peak resident size of the largest process.
// Then one photograph imported again and again in a program's loop beside Pillow's
// `Image.open` + `load` of the same file (medians of each loop, then of the repetitions).
//
//   bench_programs [--repetitions=N] [--cpu=N] [--photos=DIR] [--out=DIR] [--studio=FILE] [--goals=FILE]
//
// --studio runs another build's studio (and the plug-in beside it), to compare builds.
// The photographs are made by make_photos.py the first time, the same bytes every time. The
// files written go to memory (/dev/shm) where there is such a folder: on a virtual machine that
// initialises its memory lazily, a disk file's first write of a few megabytes at once can cost
// ten times a write in smaller pieces, which would time the file system's page allocation
// rather than the programs.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/goals.h"

namespace {

using Clock = std::chrono::steady_clock;
using Command = std::vector<std::string>;

constexpr int kPhotos = 20;
constexpr int kImportRounds = 15;
const std::string kPrograms = WQZ_SOURCE_DIR "/bench/programs/";
const std::string kPython = "/usr/bin/python3";

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "bench_programs: %s\n", message.c_str());
    std::exit(1);
}

struct Run {
    double ms;
    double peak_mb;
    std::string output;  // what the command printed, when asked for
};

// Runs the command pinned to `cpu` and waits for it; its standard output is kept or dropped.
Run RunCommand(const Command& command, int cpu, bool keep_output) {
    int pipe_ends[2] = {-1, -1};
    if (keep_output && pipe(pipe_ends) != 0) Fail("pipe");
    // A child that reopens its standard output would write out what this one still buffers.
    std::fflush(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child < 0) Fail("fork");
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        if (keep_output) {
            dup2(pipe_ends[1], STDOUT_FILENO);
            close(pipe_ends[0]);
        } else if (FILE* null = std::freopen("/dev/null", "w", stdout); !null) {
            _exit(126);
        }
        std::vector<char*> arguments;
        for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    Run run{};
    if (keep_output) {
        close(pipe_ends[1]);
        char buffer[4096];
        for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(got));
        close(pipe_ends[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) Fail("wait4");
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peak_mb = double(usage.ru_maxrss) / 1024;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string text;
        for (const std::string& argument : command) text += argument + " ";
        Fail("failed: " + text);
    }
    return run;
}

std::vector<std::string> Photos(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string_view name = entry->d_name; name.ends_with(".jpg")) names.emplace_back(name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void MakePhotos(const std::string& folder) {
    if (Photos(folder).size() == size_t(kPhotos)) return;
    std::printf("making %d photographs in %s\n", kPhotos, folder.c_str());
    std::fflush(stdout);
    RunCommand({kPython, kPrograms + "make_photos.py", folder, std::to_string(kPhotos)}, 0, false);
    if (Photos(folder).size() != size_t(kPhotos)) Fail("no photographs in " + folder);
}

// An empty folder for one contestant's files.
void EmptyFolder(const std::string& folder) {
    mkdir(folder.c_str(), 0755);
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
}

size_t FilesIn(const std::string& folder) {
    size_t count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            struct stat info {};
            if (entry->d_name[0] != '.' && stat((folder + "/" + entry->d_name).c_str(), &info) == 0 && info.st_size > 0)
                ++count;
        }
        closedir(dir);
    }
    return count;
}

struct Contestant {
    std::string name;
    std::vector<Command> commands;  // run one after the other
};

struct Job {
    std::string name;
    std::vector<Contestant> contestants;  // ours first
};

std::vector<Job> Jobs(const std::string& studio, const std::string& photos, const std::string& out) {
    const std::vector<std::string> names = Photos(photos);
    auto all = [&](std::vector<std::string> command) {
        for (const std::string& name : names) command.push_back(photos + "/" + name);
        return command;
    };
    auto each = [&](const std::string& folder, const std::string& extension) {
        std::vector<Command> commands;
        for (const std::string& name : names)
            commands.push_back({"vips", "copy", photos + "/" + name,
                                folder + "/" + name.substr(0, name.size() - 4) + "." + extension});
        return commands;
    };
    auto folder = [&](const std::string& job, const std::string& who) { return out + "/" + job + "-" + who; };
    std::vector<Job> jobs;
    jobs.push_back({"thumbnails",
                    {{"ours", {{studio, "run", kPrograms + "thumbnails.rbs", photos, folder("thumbnails", "ours")}}},
                     {"Pillow", {{kPython, kPrograms + "peer_pillow.py", "thumbnails", photos, folder("thumbnails", "Pillow")}}},
                     {"mogrify", {all({"mogrify", "-path", folder("thumbnails", "mogrify"), "-thumbnail", "256x", "-format", "png"})}},
                     {"vipsthumbnail", {all({"vipsthumbnail", "-s", "256", "-o", folder("thumbnails", "vipsthumbnail") + "/%s.png"})}}}});
    for (const std::string extension : {"tif", "png"}) {
        const std::string job = "to-" + extension;
        // ImageMagick keeps a JPEG's compression in the TIFF it writes unless told otherwise;
        // the others write it uncompressed.
        Command mogrify = {"mogrify", "-path", folder(job, "mogrify"), "-format", extension};
        if (extension == "tif") mogrify.insert(mogrify.end(), {"-compress", "none"});
        jobs.push_back({job,
                        {{"ours", {{studio, "run", kPrograms + "convert.rbs", photos, folder(job, "ours"), extension}}},
                         {"Pillow", {{kPython, kPrograms + "peer_pillow.py", extension, photos, folder(job, "Pillow")}}},
                         {"mogrify", {all(mogrify)}},
                         {"vips-copy", each(folder(job, "vips-copy"), extension)}}});
    }
    return jobs;
}

int DefaultCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

std::string Load() {
    double load[3] = {};
    if (getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

// The median of the numbers a loop printed, one a line.
double MedianOfLines(const std::string& text) {
    std::vector<double> values;
    const char* cursor = text.c_str();
    for (char* end = nullptr;; cursor = end) {
        const double value = std::strtod(cursor, &end);
        if (end == cursor) break;
        values.push_back(value);
    }
    if (values.size() != size_t(kImportRounds)) Fail("the import loop printed: " + text);
    return bench::Median(values);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5, cpu = DefaultCpu();
    std::string photos = WQZ_BINARY_DIR "/bench-photos", studio = WQZ_STUDIO;
    struct stat shm {};
    std::string out = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) ? "/dev/shm/wqz-bench-programs"
                                                                          : WQZ_BINARY_DIR "/bench-programs";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--repetitions=")) repetitions = std::max(1, std::atoi(argv[i] + 14));
        else if (argument.starts_with("--cpu=")) cpu = std::atoi(argv[i] + 6);
        else if (argument.starts_with("--photos=")) photos = std::string(argument.substr(9));
        else if (argument.starts_with("--out=")) out = std::string(argument.substr(6));
        else if (argument.starts_with("--studio=")) studio = std::string(argument.substr(9));
    }
    MakePhotos(photos);
    mkdir(out.c_str(), 0755);
    const std::vector<Job> jobs = Jobs(studio, photos, out);
    std::printf("%d photographs of 2000 x 1500 in %s; processor %d; %d repetitions; load %s\n", kPhotos,
                photos.c_str(), cpu, repetitions, Load().c_str());

    bench::Goals goals("bench_programs");
    std::mt19937 random(20240601);
    std::printf("\n%-12s %-14s %12s %12s %14s\n", "job", "program", "median ms", "range ms", "peak MB");
    for (const Job& job : jobs) {
        const size_t count = job.contestants.size();
        std::vector<std::vector<double>> times(count), peaks(count);
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        for (int repetition = 0; repetition < repetitions; ++repetition) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t index : order) {
                const Contestant& contestant = job.contestants[index];
                const std::string folder = out + "/" + job.name + "-" + contestant.name;
                EmptyFolder(folder);
                double ms = 0, peak = 0;
                for (const Command& command : contestant.commands) {
                    const Run run = RunCommand(command, cpu, false);
                    ms += run.ms;
                    peak = std::max(peak, run.peak_mb);
                }
                if (FilesIn(folder) != size_t(kPhotos)) Fail(contestant.name + " did not write every file of " + job.name);
                EmptyFolder(folder);  // memory, if it is /dev/shm; and every run starts alike
                times[index].push_back(ms);
                peaks[index].push_back(peak);
            }
        }
        double fastest = INFINITY, smallest = INFINITY;
        std::string fastest_name, smallest_name;
        for (size_t i = 0; i < count; ++i) {
            const double ms = bench::Median(times[i]), peak = bench::Median(peaks[i]);
            const auto [low, high] = std::minmax_element(times[i].begin(), times[i].end());
            char range[32];
            std::snprintf(range, sizeof range, "%.0f-%.0f", *low, *high);
            std::printf("%-12s %-14s %12.0f %12s %14.1f\n", job.name.c_str(), job.contestants[i].name.c_str(), ms, range,
                        peak);
            if (i > 0 && ms < fastest) fastest = ms, fastest_name = job.contestants[i].name;
            if (i > 0 && peak < smallest) smallest = peak, smallest_name = job.contestants[i].name;
            rmdir((out + "/" + job.name + "-" + job.contestants[i].name).c_str());
        }
        goals.Add("program " + job.name + " 20 photos / fastest peer, " + fastest_name, bench::Median(times[0]),
                  fastest, bench::Goal::AtMost, 0.9);
        goals.Add("program " + job.name + " peak memory / smallest peer's, " + smallest_name,
                  bench::Median(peaks[0]), smallest, bench::Goal::AtMost, 1.2, "MB");
    }

    const std::string photo = photos + "/" + Photos(photos).front();
    const std::string rounds = std::to_string(kImportRounds);
    const Command loops[] = {{studio, "run", kPrograms + "import_loop.rbs", photo, rounds},
                             {kPython, kPrograms + "peer_pillow.py", "import", photo, rounds}};
    std::vector<double> medians[2];
    for (int repetition = 0; repetition < repetitions; ++repetition)
        for (int i : repetition % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1})
            medians[i].push_back(MedianOfLines(RunCommand(loops[i], cpu, true).output));
    std::printf("\nJPEG import 2000 x 1500 in a program's loop: ours %.2f ms, Pillow open + load %.2f ms\n",
                bench::Median(medians[0]), bench::Median(medians[1]));
    goals.Add("JPEG import 2000x1500 in a loop / Pillow open+load", bench::Median(medians[0]), bench::Median(medians[1]),
              bench::Goal::AtMost, 1.0);
    rmdir(out.c_str());
    std::printf("load at the end %s\n", Load().c_str());
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    return 0;
}
