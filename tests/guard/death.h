// What the guard's tests share: the child processes they end (gtest's death tests) and the one
// message each must leave on the error stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace guard_test
