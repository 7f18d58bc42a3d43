// What no program can do to the studio. A plug-in member that writes outside the memory it was
// handed ends the run with the message at the member's call (status 1, what was printed before
// it kept); memory that runs out raises OutOfMemoryException in the program, or refuses a program
// before it runs; the text built-ins stay exact, linear and within the step limit. The faults and
// the capped address spaces are in child processes.
#include <system/program_output.h>

#include <cstdio>
#include <functional>
#include <random>

#include "death.h"
#include "language/text_search.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using guard_test::Says;
using language_test::Ran;
using language_test::RunProgram;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Named the same in a death test's child, which on Windows runs the test again from its start,
// and apart for each build tree.
fs::path OutputFile() {
    const size_t build = std::hash<std::string>{}(WQZ_PLUGIN_FILE);
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return fs::temp_directory_path() / ("language_" + test + "_" + std::to_string(build) + ".txt");
}

// Runs `program` as `studio run` does, in a child: what it prints goes to `output` through the
// program's output buffer, messages to the error stream; the child exits with the run's status.
// With `headroom`, the child's address space is capped that far above what it maps.
void RunInChild(const std::string& program, const fs::path& output, size_t headroom = 0) {
    guard_test::OutputTo(output.string());
    wqz_system::FlushProgramOutputOnEveryEnd();
    studio::Studio host;
    if (!host.Load(WQZ_PLUGIN_FILE).ok()) std::exit(100);
    if (headroom) guard_test::CapAddressSpace(headroom);
    studio::language::RunOptions options;
    options.out = [](std::string_view bytes) { wqz_system::WriteProgramOutput(bytes); };
    options.err = [](std::string_view bytes) {
        wqz_system::FlushProgramOutput();
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    };
    const studio::language::RunOutcome outcome = studio::language::RunText(host, "t.rbs", program, options);
    wqz_system::FlushProgramOutput();
    std::exit(static_cast<int>(outcome.status));
}

struct Overrun {
    const char* name;
    std::string program;
    const char* says;  // the whole error stream
};

const std::string kWorld = "Dim w As New GWorldWQZ\nCall w.NewGWorld(100, 100, 32)\n";

const Overrun kOverruns[] = {
    {"CopyToMemory into 16 bytes", kWorld + "Dim m As New MemoryBlock(16)\nPrint \"before\"\nCall w.CopyToMemory(m, 0, 400)\nPrint \"after\"\n",
     "t.rbs:5:8: GWorldWQZ.CopyToMemory wrote outside a memory block of 16 bytes, at offset 16\n"
     "    Call w.CopyToMemory(m, 0, 400)\n           ^\n"},
    {"CopyToMemory from the last byte", kWorld + "Dim m As New MemoryBlock(40000)\nPrint \"before\"\nCall w.CopyToMemory(m, 39999, 400)\n",
     "t.rbs:5:8: GWorldWQZ.CopyToMemory wrote outside a memory block of 40000 bytes, at offset 40000\n"
     "    Call w.CopyToMemory(m, 39999, 400)\n           ^\n"},
    {"CopyToMemory one byte too many a row", kWorld + "Dim m As New MemoryBlock(40000)\nPrint \"before\"\nIf w.CopyToMemory(m, 0, 401) Then Print \"copied\"\n",
     "t.rbs:5:6: GWorldWQZ.CopyToMemory wrote outside a memory block of 40000 bytes, at offset 40000\n"
     "    If w.CopyToMemory(m, 0, 401) Then Print \"copied\"\n         ^\n"},
    {"NewGWorldWithBuffer painting 16 bytes white",
     "Dim w As New GWorldWQZ\nDim m As New MemoryBlock(16)\nPrint \"before\"\n\tCall w.NewGWorldWithBuffer(1000, 1000, \"BGRA\", m, 4000)\n",
     "t.rbs:4:9: GWorldWQZ.NewGWorldWithBuffer wrote outside a memory block of 16 bytes, at offset 16\n"
     "    \tCall w.NewGWorldWithBuffer(1000, 1000, \"BGRA\", m, 4000)\n    \t       ^\n"},
    // The world keeps the block's address: the draw that follows writes past it.
    {"a draw into a world over 16 bytes",
     kWorld + "Dim m As New MemoryBlock(16)\nDim over As New GWorldWQZ\nIf over.NewGWorldWithBuffer(1000, 1000, \"BGRA\", m, 4000, False) Then Print \"before\"\n"
              "over.DrawGWorld w, 0, 0, 100, 100, 0, 0, 100, 100\n",
     "t.rbs:6:1: GWorldWQZ.DrawGWorld wrote outside a memory block of 16 bytes, at offset 16\n"
     "    over.DrawGWorld w, 0, 0, 100, 100, 0, 0, 100, 100\n    ^\n"},
    {"a member found when it runs", kWorld + "Dim m As New MemoryBlock(16)\nDim o As Object = w\nPrint \"before\"\nCall o.CopyToMemory(m, 0, 400)\n",
     "t.rbs:6:8: GWorldWQZ.CopyToMemory wrote outside a memory block of 16 bytes, at offset 16\n"
     "    Call o.CopyToMemory(m, 0, 400)\n           ^\n"},
};

TEST(Overruns, EndTheRunWithTheMessageAtTheCallAndKeepWhatWasPrinted) {
    GUARD_SKIP_UNDER_VALGRIND();
    const fs::path output = OutputFile();
    for (const Overrun& c : kOverruns) {
        SCOPED_TRACE(c.name);
        fs::remove(output);
        EXPECT_EXIT(RunInChild(c.program, output), ::testing::ExitedWithCode(1), Says(c.says));
        EXPECT_EQ(guard_test::ReadFile(output), "before\n");
    }
    fs::remove(output);
}

// Memory that runs out while the program runs: OutOfMemoryException where it ran out, which the
// program catches and goes on after.
struct Exhaustion {
    const char* name;
    std::string program;
    const char* output;
};

const std::string kCaught = "Catch e As OutOfMemoryException\n  Print \"caught: \" + e.Message\nEnd Try\nPrint \"after\"\n";

const Exhaustion kExhausted[] = {
    {"a text doubled", "Dim s As String = \"x\"\nTry\n  While True\n    s = s + s\n  Wend\n" + kCaught,
     "caught: not enough memory for what the program asked\nafter\n"},
    {"an array appended to", "Dim a() As Integer\nTry\n  While True\n    a.Append 1\n  Wend\n" + kCaught,
     "caught: not enough memory for what the program asked\nafter\n"},
    {"memory blocks", "Dim blocks() As MemoryBlock\nTry\n  While True\n    blocks.Append New MemoryBlock(10000000)\n  Wend\n" + kCaught,
     "caught: no memory block of 10000000 bytes\nafter\n"},
    {"a text a built-in makes", "Dim s As String = \"abcdefgh\"\nTry\n  While True\n    s = ReplaceAll(s, \"a\", \"aa\")\n  Wend\n" + kCaught,
     "caught: not enough memory for what the program asked\nafter\n"},
};

TEST(OutOfMemory, RaisesOutOfMemoryExceptionWhereTheProgramRanOut) {
    if (guard_test::kCannotCap) GTEST_SKIP() << guard_test::kCannotCap;
    GUARD_SKIP_UNDER_VALGRIND();
    const fs::path output = OutputFile();
    for (const Exhaustion& c : kExhausted) {
        SCOPED_TRACE(c.name);
        fs::remove(output);
        EXPECT_EXIT(RunInChild(c.program, output, 48 << 20), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(guard_test::ReadFile(output), c.output);
    }
    fs::remove(output);
}

// A value that each name of a Dim gets a copy of: the copies are what runs out.
std::string CopiedValue(int names, int parts) {
    std::string program = "Dim a0";
    for (int i = 1; i < names; ++i) program += ", a" + std::to_string(i);
    return program + " As Integer = Max(" + Repeat("1, ", parts - 1) + "1)\nPrint Str(a0)\n";
}

TEST(OutOfMemory, WhileReadingAProgramRefusesIt) {
    if (guard_test::kCannotCap) GTEST_SKIP() << guard_test::kCannotCap;
    GUARD_SKIP_UNDER_VALGRIND();
    const fs::path output = OutputFile();
    EXPECT_EXIT(RunInChild(CopiedValue(3000, 500), output, 48 << 20), ::testing::ExitedWithCode(2),
                "t.rbs:1:[0-9]+: error: not enough memory to read the program this far");
    EXPECT_EQ(guard_test::ReadFile(output), "");
    fs::remove(output);
}

// Without a cap: what is refused before any memory is taken.
TEST(OutOfMemory, TooLongForAnyMemory) {
    // 2100 references to one text of a megabyte: their join would pass what a text can hold.
    Ran joined = RunProgram(
        "Dim s As String = \"x\"\nFor i As Integer = 1 To 20\n  s = s + s\nNext\nDim parts(2100) As String\n"
        "For i As Integer = 0 To 2100\n  parts(i) = s\nNext\nTry\n  Print Str(LenB(Join(parts, \"\")))\n" + kCaught);
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, "caught: a text or an array cannot grow that long\nafter\n");
    // Copies of a Dim's value count as tokens: a short program cannot make a tree of gigabytes.
    Ran copied = RunProgram(CopiedValue(2000, 1001));
    EXPECT_EQ(copied.status, 2);
    EXPECT_NE(copied.error.find(": syntax error: the program is too large: more than 2000000 tokens"), std::string::npos)
        << copied.error;
}

// The text built-ins against a reference: the folded text searched byte by byte.
size_t Reference(std::string_view text, std::string_view needle, size_t from, bool utf8) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    for (size_t at = from; needle.size() && at + needle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && fold(text[at + i]) == fold(needle[i])) ++i;
        const size_t end = at + needle.size();
        if (i == needle.size() && (!utf8 || (!continues(text[at]) && (end == text.size() || !continues(text[end])))))
            return at;
    }
    return std::string_view::npos;
}

TEST(TextSearch, FindsWhatTheReferenceFindsOnRandomText) {
    // Few letters, both cases, and a two-byte character: many partial matches and borders.
    const std::string pieces[] = {"a", "A", "b", "B", "\xC3\xB1", "\xC3", "\xB1"};
    std::mt19937 random(static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed()));
    auto make = [&](size_t most) {
        std::string text;
        for (size_t n = std::uniform_int_distribution<size_t>(0, most)(random); n > 0; --n) text += pieces[random() % 7];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = make(24), needle = make(5);
        const bool utf8 = round % 2 == 0;
        const studio::language::TextFinder finder(needle, utf8);
        size_t from = 0;
        for (;;) {
            const size_t found = finder.Find(text, from);
            ASSERT_EQ(found, Reference(text, needle, from, utf8))
                << "'" << text << "' '" << needle << "' from " << from << (utf8 ? " in UTF-8" : "");
            if (found == std::string_view::npos) break;
            from = found + 1;
        }
    }
}

struct Builtin {
    const char* name;
    const char* program;
    const char* output;
};

const Builtin kBuiltins[] = {
    {"InStr", "Print Str(InStr(\"aabaabaaab\", \"AAAB\")) + \" \" + Str(InStr(8, \"abcabcabc\", \"C\")) + \" \" + Str(InStr(\"abc\", \"\"))",
     "7 9 0\n"},
    {"InStr counts characters", "Print Str(InStr(\"\xC3\xB1" "and\xC3\xBA \xC3\x91" "andu\", \"U\")) + \" \" + Str(InStr(3, \"\xC3\xB1\xC3\xB1x\", \"X\"))",
     "11 3\n"},
    // A byte that continues a character is no match inside it.
    {"no match inside a character", "Print Str(InStr(\"\xC3\xB1\", ChrB(&hB1))) + \" \" + Str(CountFields(\"\xC3\xB1\xC3\xB1\", ChrB(&hC3)))",
     "0 1\n"},
    {"Replace and ReplaceAll", "Print Replace(\"aAbB\", \"A\", \"x\") + \" \" + ReplaceAll(\"aAbBaA\", \"a\", \"x\") + \" \" + ReplaceAll(\"aaa\", \"aa\", \"b\")",
     "xAbB xxbBxx ba\n"},
    {"fields", "Dim f() As String = Split(\"aXbxxc\", \"x\")\nPrint Join(f, \"|\") + \" \" + Str(Ubound(Split(\"\", \",\"))) + \" \" + "
               "Str(CountFields(\"\", \",\")) + \" \" + Str(CountFields(\"abc\", \"\"))",
     "a|b||c -1 0 1\n"},
    // What is looked for and put in is taken in the text's encoding; Join keeps one encoding.
    {"in another encoding",
     "Dim s As String = ConvertEncoding(\"caf\xC3\xA9 au lait\", Encodings.WindowsLatin1)\n"
     "Print Str(InStr(s, \"\xC3\xA9\")) + \" \" + Str(CountFields(s, \"\xC3\xA9\")) + \" \" + ConvertEncoding(ReplaceAll(s, \"a\", \"\xC3\xA4\"), Encodings.UTF8)\n"
     "Dim words() As String = Split(s, \" \")\n"
     "Print Str(Encoding(words(0)) = Encodings.WindowsLatin1) + \" \" + Str(Encoding(Join(words, \"\")) = Encodings.WindowsLatin1)",
     "4 2 c\xC3\xA4" "f\xC3\xA9 \xC3\xA4" "u l\xC3\xA4" "it\nTrue True\n"},
    {"NthField", "Print NthField(\"a,b,c\", \",\", 2) + \"|\" + NthField(\"a,b,c\", \",\", 4) + \"|\" + NthField(\"a,b,c\", \",\", 0) + \"|\" + "
                 "NthField(\"a,,c\", \",\", 3)",
     "b|||c\n"},
};

TEST(TextBuiltins, AreExact) {
    for (const Builtin& c : kBuiltins) {
        SCOPED_TRACE(c.name);
        Ran ran = RunProgram(c.program);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, c.output);
    }
}

// Each stops at the limit while it works: its text and what it makes count, not its one call.
TEST(TextBuiltins, CountTheirWorkAgainstTheLimit) {
    const std::string make = "Dim s As String = \"x,\"\nFor i As Integer = 1 To 17\n  s = s + s\nNext\n";
    const char* calls[] = {
        "Dim a() As String = Split(s, \",\")", "Print Str(CountFields(s, \",\"))", "Print NthField(s, \",\", 100000)",
        "Print Str(InStr(s, \"y\"))", "Print Str(LenB(ReplaceAll(s, \"x\", \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\")))",
        "Print Str(LenB(Join(Split(s, \",\"), \"\")))",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        studio::language::RunOptions options;
        options.step_limit = 10000;
        Ran ran = RunProgram(make + call + "\n", options);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.error.rfind("t.rbs:5:", 0), 0u) << ran.error;
        EXPECT_NE(ran.error.find("stopped: the program ran more than 10000 steps"), std::string::npos) << ran.error;
    }
}

}  // namespace
