// Runs a program of the host language against the plug-in, with what it prints captured.
#pragma once

#include <gtest/gtest.h>
#include <studio/language.h>
#include <studio/studio.h>

#include <cctype>
#include <string>

namespace language_test {

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
    std::string error;  // the first line of the diagnostic, empty when there is none
};

inline Ran RunProgram(std::string text, studio::language::RunOptions options = {}, studio::HostProfile profile = {}) {
    Ran ran;
    studio::Studio host(profile);
    studio::Result<void> loaded = host.Load(WQZ_PLUGIN_FILE);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    options.out = [&](std::string_view text) { ran.out += text; };
    options.err = [&](std::string_view text) { ran.err += text; };
    studio::language::RunOutcome outcome = studio::language::RunText(host, "t.rbs", std::move(text), options);
    ran.status = static_cast<int>(outcome.status);
    if (outcome.error) ran.error = outcome.error->ToString().substr(0, outcome.error->ToString().find('\n'));
    // Whatever a program made, it gives back when it ends, also when it fails.
    EXPECT_TRUE(host.Live().empty()) << host.Live().ToString();
    return ran;
}

// A parameterised test's name from its case's: letters and digits kept, the rest '_'.
inline std::string TestName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
template <typename Param>
std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
    return TestName(info.param.name);
}

}  // namespace language_test
