// The language's front door: parse, check, compile, run, and the messages of each.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "checker.h"
#include "compiler.h"
#include "lexer.h"
#include "machine.h"
#include "runtime.h"
#include "syntax.h"

namespace studio::language {

namespace {

constexpr const char* kTooLargeToCompile = "error: the program is too large for the memory this host has to check and compile it";

// Completes a position and a message with what only the program knows: its file name and the text
// of the line at fault, which ToString later shows.
Diagnostic Locate(const Program& program, Position at, std::string message) {
    Diagnostic diagnostic;
    diagnostic.file = program.file();
    diagnostic.at = at;
    diagnostic.message = std::move(message);
    diagnostic.source_line = SourceLine(program.text(), at.line);
    return diagnostic;
}

void Report(const RunOptions& options, const Diagnostic& diagnostic) {
    std::string text = diagnostic.ToString();
    if (options.err) options.err(text);
    else std::fwrite(text.data(), 1, text.size(), stderr);
}

// The order matters: the errors are reported and the first one copied into outcome.error before
// the whole vector is moved into the outcome. An empty list leaves outcome.error as it was.
RunOutcome Stopped(ExitStatus status, std::vector<Diagnostic> errors, const RunOptions& options) {
    RunOutcome outcome;
    outcome.status = status;
    for (const Diagnostic& error : errors) Report(options, error);
    if (!errors.empty()) outcome.error = errors.front();
    outcome.errors = std::move(errors);
    return outcome;
}

}  // namespace

Program::Program(std::unique_ptr<Syntax> syntax, std::string file, std::string text)
    : syntax_(std::move(syntax)), file_(std::move(file)), text_(std::move(text)) {}

// Defined here, where syntax.h is included, because destroying the unique_ptr needs the full
// Syntax type.
Program::~Program() = default;

std::string Diagnostic::ToString() const {
    // The first line of the message where the studio's located form puts it; the rest under it.
    size_t line_end = message.find('\n');
    // A message "error: a\nb" becomes head, "error: a", tail, then "b" and a newline. Without a
    // newline in the message, substr takes all of it and nothing follows the tail.
    const studio::CallSite site = LocatedCallSite(file, at.line, at.column, source_line);
    std::string out = site.head + message.substr(0, line_end) + site.tail;
    if (line_end != std::string::npos) out += message.substr(line_end + 1) + "\n";
    return out;
}

Targets Targets::For(const HostProfile& profile) {
    Targets targets;
    targets.application = profile.application;
    // A version that is missing, zero or negative becomes 0.
    targets.version = profile.version && *profile.version > 0 ? *profile.version : 0;
    return targets;
}

// Refused means that no statement ran, Failed that the machine was started and stopped early. A
// run that ends normally returns a default RunOutcome.
RunOutcome Run(Studio& host, Program& program, const RunOptions& options) {
    Library library(host);
    std::vector<Diagnostic> errors;
    std::unique_ptr<Unit> unit;
    try {
        for (Diagnostic& mistake : Check(program.syntax(), library))
            errors.push_back(Locate(program, mistake.at, "error: " + mistake.message));
        // Every mistake Check returns is gathered first, so they are reported together, and
        // Compile only gets a program in which none were found.
        if (!errors.empty()) return Stopped(ExitStatus::Refused, std::move(errors), options);
        unit = Compile(program.syntax());
    } catch (const std::length_error& error) {
        return Stopped(ExitStatus::Refused, {Locate(program, Position{1, 1}, std::string("error: ") + error.what())}, options);
    } catch (const std::bad_alloc&) {
        return Stopped(ExitStatus::Refused, {Locate(program, Position{1, 1}, kTooLargeToCompile)}, options);
    }

    // The runtime is declared outside the try, so it is still alive while a handler describes the
    // exception. The machine inside the try has already been destroyed by then.
    Runtime runtime(host, options, library, program.file(), program.text());
    std::optional<Diagnostic> stopped;
    try {
        Machine machine(runtime, *unit);
        machine.Run();
    } catch (const ProgramError& error) {
        stopped = Locate(program, error.at, error.message);
    } catch (const ProgramException& raised) {
        std::string message = "uncaught exception";
        // If the host cannot describe the exception, the plain "uncaught exception" stands. With
        // class name X, message "Bad" and number 5 the text is "uncaught X: Bad (ErrorNumber 5)";
        // an empty message or a zero number is left out.
        if (Result<HostException> described = host.DescribeException(raised.exception)) {
            message = "uncaught " + described->class_name;
            if (described->message && !described->message->empty()) message += ": " + *described->message;
            if (described->error_number) message += " (ErrorNumber " + std::to_string(described->error_number) + ")";
        }
        stopped = Locate(program, raised.at, std::move(message));
    } catch (const std::bad_alloc&) {
        // Before the program ran or while no frame could take the exception.
        stopped = Locate(program, Position{}, "stopped: out of memory");
    }
    if (!stopped) return RunOutcome{};
    return Stopped(ExitStatus::Failed, {std::move(*stopped)}, options);
}

// Returns either the located mistakes or the disassembly, not both, and runs nothing. Mistakes go
// into the returned text instead of through Report.
std::string Listing(Studio& host, Program& program) {
    Library library(host);
    std::string out;
    for (Diagnostic& mistake : Check(program.syntax(), library))
        out += Locate(program, mistake.at, "error: " + mistake.message).ToString();
    if (!out.empty()) return out;
    return Disassemble(*Compile(program.syntax()));
}

// The parsed program stays owned here until Run returns, since Run only borrows it. Without a
// program, the parser's errors go to Stopped as they are.
RunOutcome RunText(Studio& host, std::string file, std::string text, const RunOptions& options) {
    Parsed parsed = Parse(std::move(file), std::move(text), Targets::For(host.profile()));
    if (!parsed.program) return Stopped(ExitStatus::Refused, std::move(parsed.errors), options);
    return Run(host, *parsed.program, options);
}

}  // namespace studio::language
