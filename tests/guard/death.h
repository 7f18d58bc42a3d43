// What the guard's tests share: the child processes they end (gtest's death tests) and the one
// message each must leave on the error stream.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace guard_test {

// The error stream's text, compared whole; Windows ends its lines with "\r\n".
class SaysMatcher : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit SaysMatcher(std::string expected) : expected_(std::move(expected)) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        std::string lines;
        for (char c : text)
            if (c != '\r') lines += c;
        return lines == expected_;
    }
    void DescribeTo(std::ostream* out) const override { *out << "says exactly \"" << expected_ << "\""; }

private:
    std::string expected_;
};

inline ::testing::Matcher<const std::string&> Says(std::string expected) {
    return ::testing::MakeMatcher(new SaysMatcher(std::move(expected)));
}

// Valgrind reports the faults these tests make on purpose as errors of its own.
inline bool UnderValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::string(preload).find("vgpreload") != std::string::npos;
}

#define GUARD_SKIP_UNDER_VALGRIND() \
    if (::guard_test::UnderValgrind()) GTEST_SKIP() << "valgrind reports the faults made on purpose here"

// How a child that crashed ends: killed by the signal here, exited by a sanitizer's report
// there, and with the exception's code on Windows.
inline bool EndedByCrash(int status) {
#if defined(_WIN32)
    return static_cast<unsigned>(status) == 0xC0000005u;
#elif defined(__SANITIZE_ADDRESS__)
    return ::testing::ExitedWithCode(1)(status);
#else
    return ::testing::KilledBySignal(SIGSEGV)(status);
#endif
}

// Allocation that fails for real, in a child: its address space capped at what it maps now and
// `headroom` bytes more. The sanitizer's allocator ends the process instead of failing.
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
inline constexpr const char* kCannotCap = "the address space of a process can be capped on Linux only, and not under the sanitizer";
inline void CapAddressSpace(size_t) {}
#else
inline constexpr const char* kCannotCap = nullptr;
inline void CapAddressSpace(size_t headroom) {
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_TRUE(statm && std::fscanf(statm, "%lu", &pages) == 1);
    std::fclose(statm);
    const rlimit limit{pages * 4096 + headroom, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}
#endif

// The file that standard output goes to, in a child.
inline void OutputTo(const std::string& path) {
#if defined(_WIN32)
    const int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(file, 1);
#else
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
#endif
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace guard_test
