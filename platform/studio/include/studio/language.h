// The host language: programs parsed to a tree, checked (every name, member, overload and type
// resolved, as the host's compiler does, so that a program with a mistake never starts),
// compiled to typed instructions and run against a Studio as a program in the host would run
// against the real host. Everything a program does with a plug-in goes through the Studio's
// call API; the language itself adds the built-in functions and classes that programs need
// around it (numbers and text, memory blocks, files, arrays).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/studio.h"

namespace studio::language {

struct Position {
    int line = 0;    // from 1
    int column = 0;  // from 1, in bytes
};

// A message about a place in a program.
struct Diagnostic {
    std::string file;
    Position at;
    std::string message;
    std::string source_line;  // the line it points into, without its end of line

    // "file:line:column: message", then the line and a caret under the column.
    std::string ToString() const;
};

struct Syntax;  // the parsed tree

class Program {
public:
    Program(std::unique_ptr<Syntax> syntax, std::string file, std::string text);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const Syntax& syntax() const { return *syntax_; }
    Syntax& syntax() { return *syntax_; }
    const std::string& file() const { return file_; }
    const std::string& text() const { return text_; }

private:
    std::unique_ptr<Syntax> syntax_;
    std::string file_;
    std::string text_;
};

struct Parsed {
    std::unique_ptr<Program> program;  // null when there is an error
    std::optional<Diagnostic> error;   // the first of errors
    std::vector<Diagnostic> errors;
};

// What #If tests: the kind of application and the platform the program is built for, as the
// host's compiler knows them when it builds.
struct Targets {
    ApplicationKind application = ApplicationKind::Desktop;
#ifdef _WIN32
    bool windows = true;   // TargetWindows, TargetWin32; TargetLinux otherwise
#else
    bool windows = false;
#endif
    bool debug_build = true;  // DebugBuild: a run from the studio is a debug run
    double version = 2013.03;  // RBVersion; 0 when the host tells none

    // Those of the studio's host profile, on the platform the studio runs on.
    static Targets For(const HostProfile& profile);
};

// Syntax only: the tree, or the mistakes with their places. The lines that #If leaves out for
// the targets are neither parsed nor checked.
Parsed Parse(std::string file, std::string text, const Targets& targets = {});

struct RunOptions {
    std::vector<std::string> arguments;  // Args(1) onwards; Args(0) is the program's file
    // Loop rounds, calls of the program's methods and the work of built-ins; 0: no limit.
    uint64_t step_limit = 0;
    int depth_limit = 1000;              // calls of the program's own methods, nested
    // Where Print writes, and where messages go; stdout and stderr when unset.
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

enum class ExitStatus : int {
    Finished = 0,
    Failed = 1,    // an exception no Try caught, or a limit reached
    Refused = 2,   // mistakes found before the run: nothing ran
};

struct RunOutcome {
    ExitStatus status = ExitStatus::Finished;
    std::optional<Diagnostic> error;  // the first of errors
    std::vector<Diagnostic> errors;   // every mistake when Refused; the one that stopped it otherwise
};

// Checks the program against the classes the host knows and compiles it; runs it when there
// is no mistake.
RunOutcome Run(Studio& host, Program& program, const RunOptions& options);

// The compiled form of a program that has no mistakes, an instruction a line, for looking at
// what the compiler made; the mistakes when it has some.
std::string Listing(Studio& host, Program& program);

// Parse and Run together; the errors (if any) have also gone to options.err.
RunOutcome RunText(Studio& host, std::string file, std::string text, const RunOptions& options);

}  // namespace studio::language
