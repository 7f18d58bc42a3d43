// libFuzzer target for the host language's parser, checker, compiler and run loop: any text
// either parses, checks and compiles, or is refused with messages that point into it; nothing
// crashes, hangs or runs out of stack. Programs that check are run, with small limits and
// their output dropped, unless they name the file classes (a fuzzer must not delete files);
// what they made must be gone when they end.
//
// The memory cap: an allocation that would take what the process holds past kMemoryCap fails as
// one does when memory runs out, so that what the interpreter does then is fuzzed too, and no
// input reaches libFuzzer's own limits (which would end the run as a finding).
#include <sanitizer/allocator_interface.h>
#include <studio/language.h>
#include <studio/studio.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "language/checker.h"
#include "language/compiler.h"
#include "language/syntax.h"
#include "text.h"

namespace {

constexpr size_t kMemoryCap = size_t{256} << 20;
size_t held = 0;  // by operator new

}  // namespace

// Every form the program's code and the libraries' reach, so that what they take and give back
// goes through malloc alone (the sanitizer tells allocations from operator new apart).
void* operator new(size_t size) {
    if (size > kMemoryCap - held) throw std::bad_alloc();
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    held += __sanitizer_get_allocated_size(block);
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* block) noexcept {
    if (!block) return;
    held -= __sanitizer_get_allocated_size(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace {

void CheckPlace(const studio::language::Diagnostic& error, std::string_view text) {
    // Lines end as the language ends them: \n, \r\n or a lone \r.
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    if (error.at.line < 1 || static_cast<size_t>(error.at.line) > lines + 1 || error.at.column < 1) std::abort();
    if (error.message.empty() || error.ToString().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The studio's own classes, without a plug-in: one studio for the whole run.
    static studio::Studio host;
    static studio::language::Library library(host);
    std::string text(reinterpret_cast<const char*>(data), size);
    studio::language::Parsed parsed = studio::language::Parse("fuzz.rbs", text);
    if (!parsed.program) {
        if (parsed.errors.empty()) std::abort();
        for (const studio::language::Diagnostic& error : parsed.errors) CheckPlace(error, text);
        return 0;
    }
    // Checking changes the tree (a Select's cases become conditions): a tree is checked once.
    bool files = false;
    for (const char* name : {"folderitem", "binarystream", "specialfolder", "textinputstream", "textoutputstream"})
        files = files || studio::LowerCopy(text).find(name) != std::string::npos;
    if (files) {
        std::vector<studio::language::Diagnostic> mistakes = studio::language::Check(parsed.program->syntax(), library);
        for (const studio::language::Diagnostic& mistake : mistakes) CheckPlace(mistake, text);
        if (!mistakes.empty()) return 0;
        try {
            (void)studio::language::Compile(parsed.program->syntax());
        } catch (const std::length_error&) {
            // A method too large for its registers is refused; that is no crash.
        }
        return 0;
    }
    studio::language::RunOptions options;
    options.step_limit = 20000;
    options.depth_limit = 200;
    options.out = [](std::string_view) {};
    options.err = [](std::string_view) {};
    const studio::language::RunOutcome outcome = studio::language::Run(host, *parsed.program, options);
    // Mistakes point into the text; a run that stopped says why.
    for (const studio::language::Diagnostic& error : outcome.errors)
        if (outcome.status == studio::language::ExitStatus::Refused) CheckPlace(error, text);
        else if (error.message.empty()) std::abort();
    if (!host.Live().empty()) std::abort();
    return 0;
}
