// Mistakes in programs: each case a short program, the exit status and the first line of the
// message, which names the file, line and column of the mistake.
#include <string>

#include "run_program.h"

namespace {

using language_test::Ran;
using language_test::CaseName;
using language_test::RunProgram;

// Runs small programs through the language and compares status, output and messages with what the
// tables expect. A table entry passes through its instantiation to the one parameterized test,
// which runs it under fixed limits. The syntax, name, type and check tables hold programs refused
// before they start, with status 2 and no output; the last two tables hold programs that stop
// while running, with status 1 and whatever they had printed. The plain tests search the whole
// error stream for order, repetition and the cap on messages. Lines and columns count from 1, so
// changing a program's text moves the positions expected for it.
struct Case {
    const char* name;
    std::string program;
    // 2 when the program is refused before it runs, 1 when it started and was then stopped by an
    // exception or a limit.
    int status;
    // The first line alone, without its line break. Where it ends in "declared:", the list of
    // overloads follows on later lines, which the table does not compare.
    std::string error;
    // Left out, it still checks something: the program must have printed nothing. A refused
    // program that starts with a Print thereby proves that no statement ran.
    const char* output = "";
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it, a
// failure would show the raw bytes of the struct. It has to stay in the namespace of Case to be
// found.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// One fixture serves all the tables; each instantiation below adds a group of cases under its own
// prefix.
class Mistakes : public ::testing::TestWithParam<Case> {};

TEST_P(Mistakes, AreReportedWhereTheyAre) {
    const Case& c = GetParam();
    studio::language::RunOptions options;
    // The messages in kLimits quote both numbers, 100000 steps and 200 calls, so a change here has
    // to be made there as well.
    options.step_limit = 100000;
    options.depth_limit = 200;
    Ran ran = RunProgram(c.program, options);
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.error, c.error);
    EXPECT_EQ(ran.out, c.output);
    // The message also went to the error stream, with the line and a caret under the column.
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), c.error);
    // The caret must be the last character on its line. Its exact column is not compared here;
    // OverloadMessageListsEveryDeclaration does that for one program.
    EXPECT_NE(ran.err.find("^\n"), std::string::npos) << ran.err;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const Case kSyntax[] = {
    {"missing Then", "Dim x As Integer\nIf x > 3\n  Print \"big\"\nEnd If\n", 2,
     "t.rbs:2:9: syntax error: expected 'Then' after the condition, found the end of the line"},
    {"If without End If", "Print \"a\"\nIf True Then\n  Print \"b\"\n", 2,
     "t.rbs:2:1: syntax error: this statement has no 'End If' to end it"},
    {"End Sub closing an If", "Sub S()\n  If True Then\n    Print \"x\"\nEnd Sub\n", 2,
     "t.rbs:4:1: syntax error: expected 'End If', found 'End' followed by 'Sub'"},
    {"Sub without End Sub", "Sub S()\n  Print \"x\"\n", 2, "t.rbs:1:1: syntax error: Sub S has no 'End Sub' to end it"},
    {"unclosed string", "Print \"abc\n", 2, "t.rbs:1:7: syntax error: this string has no closing quote on its line"},
    {"unexpected character", "Dim x As Integer = 5 ; 6\n", 2, "t.rbs:1:22: syntax error: unexpected character ';'"},
    {"keyword as a name", "Dim next As Integer\n", 2,
     "t.rbs:1:5: syntax error: 'next' is a keyword and cannot be a variable name"},
    {"Next of another loop", "For i As Integer = 1 To 2\nNext j\n", 2,
     "t.rbs:2:6: syntax error: Next j closes the loop over i"},
    {"Case Else not last", "Select Case 1\nCase Else\nCase 1\nEnd Select\n", 2,
     "t.rbs:3:1: syntax error: Case Else must come last"},
    {"literal too large", "Print Str(&h10000000000000000)\n", 2, "t.rbs:1:11: syntax error: this literal does not fit 64 bits"},
    {"method inside a block", "If True Then\n  Sub S()\n  End Sub\nEnd If\n", 2,
     "t.rbs:2:3: syntax error: a method cannot be declared inside another statement"},
    {"missing operand", "Print 1 +\n", 2, "t.rbs:1:10: syntax error: expected a value, found the end of the line"},
    {"value as a statement", "5 + 3\n", 2, "t.rbs:1:1: syntax error: expected a statement, found the number 5"},
    {"continuation in the middle", "Print _ 1\n", 2, "t.rbs:1:7: syntax error: '_' continues a line only at its end"},
    {"parentheses nested too deeply", "Print Str(" + Repeat("(", 150) + "1" + Repeat(")", 150) + ")\n", 2,
     "t.rbs:1:109: syntax error: nested more than 100 levels deep"},
    {"expression too long", "Print Str(1" + Repeat(" + 1", 500) + ")\n", 2,
     "t.rbs:1:1609: syntax error: this expression is too long or nested too deeply (over 400 levels)"},
    {"lines ended every way", "Print \"a\"\r\nPrint \"b\"\rPrint \"c\"\nIf True\r\n", 2,
     "t.rbs:4:8: syntax error: expected 'Then' after the condition, found the end of the line"},
    {"blocks nested too deeply", Repeat("If True Then\n", 120) + Repeat("End If\n", 120), 2,
     "t.rbs:100:4: syntax error: nested more than 100 levels deep"},
};

// GoogleTest needs parameter names to be unique within one instantiation, so two cases in a table
// must not come out of CaseName with the same name.
INSTANTIATE_TEST_SUITE_P(Syntax, Mistakes, ::testing::ValuesIn(kSyntax), CaseName<Case>);

const Case kNames[] = {
    {"unknown name", "Dim count As Integer\ncout = 5\n", 2, "t.rbs:2:1: error: unknown name 'cout'; did you mean 'count'?"},
    {"unknown type", "Dim x As Intger\n", 2, "t.rbs:1:10: error: unknown type 'Intger'"},
    {"type the host lacks", "Dim x As Currency\n", 2,
     "t.rbs:1:10: error: the type Currency is not offered by this host; use Double, or Int64 for whole amounts"},
    {"too many arguments", "Sub Greet(name As String)\nEnd Sub\nGreet \"a\", \"b\"\n", 2,
     "t.rbs:3:1: error: Greet takes 1 argument, not 2"},
    {"built-in with too few", "Print Left(\"abc\")\n", 2, "t.rbs:1:7: error: Left takes 2 arguments, not 1"},
    {"Sub as a value", "Sub S()\nEnd Sub\nDim x As Integer = S\n", 2,
     "t.rbs:3:20: error: Sub S has no value; call it as a statement"},
    {"Exit For outside a loop", "While True\n  Exit For\nWend\n", 2, "t.rbs:2:3: error: Exit For outside a For loop"},
    {"Continue outside a loop", "Continue\n", 2, "t.rbs:1:1: error: Continue outside a loop"},
    {"Return with a value from a Sub", "Sub S()\n  Return 5\nEnd Sub\n", 2, "t.rbs:2:10: error: Sub S returns no value"},
    {"Function returning nothing", "Function F() As Integer\n  Return\nEnd Function\n", 2,
     "t.rbs:2:3: error: Function F must return a value"},
    {"constant assigned", "Const kMax = 3\nkMax = 4\n", 2, "t.rbs:2:1: error: 'kMax' is a constant and cannot be assigned"},
    {"declared twice", "Dim a As Integer\nDim A As String\n", 2, "t.rbs:2:5: error: 'A' is already declared here"},
    {"out of its block", "If True Then\n  Dim inner As Integer\nEnd If\ninner = 1\n", 2,
     "t.rbs:4:1: error: unknown name 'inner'"},
    {"variable as a statement", "Dim x As Integer\nx\n", 2,
     "t.rbs:2:1: error: 'x' is a variable, not a method; a statement cannot be just a value"},
    {"New of a number", "Dim x As New Integer\n", 2, "t.rbs:1:14: error: New makes objects; Integer is not a class"},
    {"class as a value", "Dim x As Object = GWorldWQZ\n", 2,
     "t.rbs:1:19: error: GWorldWQZ is a class; use New GWorldWQZ or one of its members"},
    {"unknown class after IsA", "Dim o As Object\nPrint Str(o IsA Gworld)\n", 2,
     "t.rbs:2:13: error: unknown class 'Gworld' after IsA"},
};

INSTANTIATE_TEST_SUITE_P(Names, Mistakes, ::testing::ValuesIn(kNames), CaseName<Case>);

// A mistake between two operands is marked at the operator: the plus in Print "a" + 1 stands at
// column 11. A value of the wrong type is marked where the value starts. When no overload fits,
// the place depends on the form of the call: after Call it is the member's name, 2:8, but a bare
// statement is marked at its start, 3:1. The first case would print a line if it ran, yet expects
// no output, because types are checked ahead of the run.
const Case kTypes[] = {
    {"string into an integer", "Print \"first\"\nDim i As Integer = \"a\"\n", 2,
     "t.rbs:2:20: error: type mismatch: the value for i must be an Integer, not a String"},
    {"adding text and a number", "Print \"a\" + 1\n", 2, "t.rbs:1:11: error: type mismatch: '+' cannot take a String and an Integer"},
    {"condition not Boolean", "If 1 Then Print \"x\"\n", 2,
     "t.rbs:1:4: error: type mismatch: the condition of If must be a Boolean, not an Integer"},
    {"no overload fits", "Dim w As New GWorldWQZ\nCall w.NewGWorld(10, 10)\n", 2,
     "t.rbs:2:8: error: no overload of GWorldWQZ.NewGWorld takes (Integer, Integer); declared:"},
    {"wrong kind of object", "Dim w As New GWorldWQZ\nDim m As New MemoryBlock(4)\nw.Scale m, 768\n", 2,
     "t.rbs:3:1: error: no overload of GWorldWQZ.Scale takes (MemoryBlock, Integer); declared:"},
    {"misspelt member", "Dim w As New GWorldWQZ\nPrint Str(w.Widht)\n", 2,
     "t.rbs:2:13: error: GWorldWQZ has no member named 'Widht'; did you mean 'Width'?"},
    {"read-only property", "Dim w As New GWorldWQZ\nw.Width = 5\n", 2, "t.rbs:2:3: error: GWorldWQZ.Width is read-only"},
    {"object of another class", "Dim w As GWorldWQZ = New MemoryBlock(4)\n", 2,
     "t.rbs:1:22: error: type mismatch: the value for w must be a GWorldWQZ, not a MemoryBlock"},
    {"ByRef of a value", "Sub S(ByRef x As Integer)\nEnd Sub\nS 5\n", 2,
     "t.rbs:3:3: error: ByRef parameter x of S needs a variable"},
    {"picture of another depth", "Dim p As New Picture(10, 10, 8)\n", 2,
     "t.rbs:1:30: error: this host makes pictures 32 bits deep, not 8"},
    {"picture size is read-only", "Dim p As New Picture(10, 10, 32)\np.Width = 5\n", 2, "t.rbs:2:3: error: Picture.Width is read-only"},
    {"comparing text and a number", "Print Str(\"1\" = 1)\n", 2,
     "t.rbs:1:15: error: type mismatch: '=' cannot compare a String with an Integer"},
};

INSTANTIATE_TEST_SUITE_P(Types, Mistakes, ::testing::ValuesIn(kTypes), CaseName<Case>);

// What the checker refuses before anything runs, each in a place that would not run.
const Case kChecks[] = {
    {"ByRef of a shared host method", "Print \"never\"\nIf False Then GWorldWQZ.GetGWorld 1, 2\n", 2,
     "t.rbs:2:35: error: ByRef parameter port of GWorldWQZ.GetGWorld needs a variable"},
    {"ByRef of a constant", "Const k = 3\nSub S(ByRef x As Integer)\nEnd Sub\nS k\n", 2,
     "t.rbs:4:3: error: ByRef parameter x of S needs a variable, not a constant"},
    {"ByRef of another type", "Dim d As Double\nSub S(ByRef x As Integer)\nEnd Sub\nS d\n", 2,
     "t.rbs:4:3: error: type mismatch: ByRef parameter x of S is an Integer, the variable is a Double"},
    {"text into a picture", "Dim p As Picture = \"x\"\n", 2,
     "t.rbs:1:20: error: type mismatch: the value for p must be a Picture, not a String"},
    {"Nil into a string", "Dim s As String = Nil\n", 2,
     "t.rbs:1:19: error: type mismatch: the value for s must be a String; Nil goes only into objects, use \"\""},
    {"Nil into an integer", "Sub S()\n  Dim i As Integer = Nil\nEnd Sub\n", 2,
     "t.rbs:2:22: error: type mismatch: the value for i must be an Integer; Nil goes only into objects"},
    {"a string compared with Nil", "Dim s As String\nIf s = Nil Then Print 1\n", 2,
     "t.rbs:2:6: error: type mismatch: a String is never Nil; compare it with \"\""},
    {"member of the language's class", "Dim b As BinaryStream\nIf False Then b.Flush\n", 2,
     "t.rbs:2:17: error: BinaryStream has no member named 'Flush'"},
    {"member of the studio's class", "Dim m As New MemoryBlock(4)\nPrint Str(m.Bite(0))\n", 2,
     "t.rbs:2:13: error: MemoryBlock has no member named 'Bite'; did you mean 'Byte'?"},
    {"member of a number", "Dim x As Integer\nx.Foo = 1\n", 2, "t.rbs:2:3: error: an Integer has no member named 'Foo'"},
    {"arguments of the language's method", "Dim f As FolderItem\nf.Delete 1\n", 2,
     "t.rbs:2:1: error: FolderItem.Delete takes 0 arguments, not 1"},
    {"no overload in a branch never run", "Dim w As New GWorldWQZ\nIf False Then w.Scale w, \"fast\"\n", 2,
     "t.rbs:2:15: error: no overload of GWorldWQZ.Scale takes (GWorldWQZ, String); declared:"},
    {"argument of a built-in", "Dim x As Integer = Len(5)\n", 2,
     "t.rbs:1:24: error: type mismatch: argument 1 of Len must be a String, not an Integer"},
    {"overload of a built-in", "Dim x As Integer = Abs(\"x\")\n", 2, "t.rbs:1:20: error: no overload of Abs takes (String); declared:"},
    {"member of each object through the class", "Print Str(GWorldWQZ.Width)\n", 2,
     "t.rbs:1:21: error: GWorldWQZ.Width belongs to each object of the class, not to the class"},
    {"shared member through an object", "Dim w As GWorldWQZ\nw.GetGWorld 1, 2\n", 2,
     "t.rbs:2:3: error: GetGWorld is a shared member of GWorldWQZ; write GWorldWQZ.GetGWorld"},
    {"size of a memory block", "Dim m As New MemoryBlock(4)\nm.Size = \"3\"\n", 2,
     "t.rbs:2:10: error: type mismatch: the value for MemoryBlock.Size must be an Integer, not a String"},
    {"read-only property of the studio's class", "Dim p As New Picture(10, 10)\np.Graphics = Nil\n", 2,
     "t.rbs:2:3: error: Picture.Graphics is read-only"},
    {"object printed", "Dim w As New GWorldWQZ\nPrint w\n", 2,
     "t.rbs:2:7: error: type mismatch: Print takes a String, a number or a Boolean, not a GWorldWQZ"},
    {"element of another type", "Dim a(3) As String\na.Append 5\n", 2,
     "t.rbs:2:10: error: type mismatch: the new element must be a String, not an Integer"},
    {"result of another type", "Function F() As Integer\n  Return \"x\"\nEnd Function\n", 2,
     "t.rbs:2:10: error: type mismatch: the result of F must be an Integer, not a String"},
    {"arithmetic on an Object", "Dim o As Object\nPrint o + 1\n", 2,
     "t.rbs:2:9: error: type mismatch: '+' cannot take an Object and an Integer"},
    {"arithmetic on a late-bound value", "Dim o As Object\nPrint o.Width + o.Height\n", 2,
     "t.rbs:2:15: error: type mismatch: '+' cannot take a late-bound value; put it into a variable of its type first"},
    {"New of the language's class", "Dim b As New BinaryStream\n", 2,
     "t.rbs:1:5: error: a BinaryStream comes from BinaryStream.Open or BinaryStream.Create"},
    {"New with arguments", "Dim w As New GWorldWQZ(1)\n", 2, "t.rbs:1:5: error: New GWorldWQZ takes 0 arguments, not 1"},
    {"constant that is not known", "Const k = Len(\"abc\")\n", 2,
     "t.rbs:1:11: error: the value of constant k must be known before the program runs: a number, a text or a Boolean"},
};

// The table above also draws the line between checked and late-bound values. A member read from an
// Object may be printed, since its type is settled when the program runs, but it cannot be an
// operand: in o.Width + o.Height the plus at column 15 is refused. ByRef is strict in the same
// way: it takes a variable of exactly the parameter's type, so a Double variable is refused for an
// Integer parameter, and a constant or a plain value is refused too.
INSTANTIATE_TEST_SUITE_P(Checks, Mistakes, ::testing::ValuesIn(kChecks), CaseName<Case>);

// Every mistake of the file, in its order, before anything runs: also where the program would
// never go.
TEST(Mistakes, EveryOneIsReportedBeforeTheRun) {
    Ran ran = RunProgram(R"rb(Print "started"
Dim count As Integer = "none"
If False Then
  Dim w As New GWorldWQZ
  Call w.NewGWorld(1, 2)
End If
Sub NeverCalled()
  cout = 1
  Dim m As New MemoryBlock(8)
  m.Long(0) = "x"
End Sub
)rb");
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    const char* const expected[] = {
        "t.rbs:2:24: error: type mismatch: the value for count must be an Integer, not a String",
        "t.rbs:5:10: error: no overload of GWorldWQZ.NewGWorld takes (Integer, Integer); declared:",
        "t.rbs:8:3: error: unknown name 'cout'; did you mean 'count'?",
        "t.rbs:10:15: error: type mismatch: the value for MemoryBlock.Long must be an Integer, not a String",
    };
    size_t at = 0;
    for (const char* line : expected) {
        // Each search starts where the last message was found, so the messages must come in this
        // order. A line that is not found leaves the position alone, and the remaining ones are
        // still looked for.
        size_t found = ran.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << ran.err;
        if (found != std::string::npos) at = found;
    }
}

// This shares the name Mistakes with the fixture but not its suite: the parameterized cases run
// under prefixed names such as Syntax/Mistakes, so GoogleTest does not see two fixture classes in
// one suite.
TEST(Mistakes, SyntaxMistakesAreReportedEachOnce) {
    Ran ran = RunProgram("If x > 3\n  Print 1\nEnd If\nFor i = 1 To\nNext\nSub S()\n  While True\nEnd Sub\nPrint 1 +\n");
    EXPECT_EQ(ran.status, 2);
    // Position 0 means that this message opens the error stream, with nothing printed ahead of it.
    EXPECT_EQ(ran.err.find("t.rbs:1:9: syntax error: expected 'Then' after the condition"), 0u) << ran.err;
    for (const char* line : {"t.rbs:4:13: syntax error: expected a value", "t.rbs:7:3: syntax error: this statement has no 'Wend' to end it",
                             "t.rbs:9:10: syntax error: expected a value"})
        EXPECT_NE(ran.err.find(line), std::string::npos) << line << "\n" << ran.err;
    size_t reported = 0;
    // The search moves on by one character after each hit, so every occurrence is counted. Other
    // errors, which lack the word "syntax", do not count.
    for (size_t at = ran.err.find("syntax error"); at != std::string::npos; at = ran.err.find("syntax error", at + 1)) ++reported;
    EXPECT_EQ(reported, 4u) << ran.err;
}

TEST(Mistakes, TwentyAreEnough) {
    // Every line has a value of the wrong type, so there are at least 30 mistakes to report and
    // the cap of 20 has to cut them off.
    Ran ran = RunProgram(Repeat("Dim x As Integer = \"a\"\n", 30));
    size_t reported = 0;
    for (size_t at = ran.err.find("error:"); at != std::string::npos; at = ran.err.find("error:", at + 1)) ++reported;
    EXPECT_EQ(ran.status, 2);
    // This counts the text "error:" in the whole stream, so a closing remark after the twentieth
    // message must not contain it.
    EXPECT_EQ(reported, 20u);
}

// These pass the checks and fail while running, so what was printed earlier stays in the output.
// The late-bound case prints 1024 from Quality before Qualty is found to be unknown. An array
// declared as a(2) has the indices 0 to 2, so 3 is the first one outside. In the memory block case
// i is -2, so i + 1 asks for one byte at -1, reported as bytes -1 to -1. An exception that no
// Catch accepts is reported at its Raise, 2:3, not at the Try.
const Case kUncaught[] = {
    {"exception of the plug-in", "Dim w As New GWorldWQZ\nPrint \"before\"\nw.DrawGWorld Nil, 0, 0, 1, 1, 0, 0, 1, 1\nPrint \"after\"\n", 1,
     "t.rbs:3:1: uncaught NilObjectException: gworld is nil", "before\n"},
    {"member of Nil", "Dim w As GWorldWQZ\nPrint Str(w.Width)\n", 1, "t.rbs:2:13: uncaught NilObjectException: w is Nil (reaching Width)"},
    {"raised by the program", "Sub S()\n  Raise New RuntimeException(\"mine\", 7)\nEnd Sub\nS\n", 1,
     "t.rbs:2:3: uncaught RuntimeException: mine (ErrorNumber 7)"},
    {"division by zero", "Dim z As Integer\nPrint Str(5 \\ z)\n", 1, "t.rbs:2:13: uncaught RuntimeException: division by zero"},
    {"array index", "Dim a(2) As Integer\na(3) = 1\n", 1, "t.rbs:2:3: uncaught OutOfBoundsException: index 3 is outside the array (0 to 2)"},
    {"not caught by another class", "Try\n  Raise New NilObjectException(\"n\")\nCatch e As OutOfBoundsException\nEnd Try\n", 1,
     "t.rbs:2:3: uncaught NilObjectException: n"},
    // A value of type Object is bound when it runs: a member it lacks is found missing then.
    {"late-bound member missing", "Dim o As Object = New GWorldWQZ\nPrint o.Quality\nPrint o.Qualty\n", 1,
     "t.rbs:3:9: uncaught RuntimeException: GWorldWQZ has no property named 'Qualty'", "1024\n"},
    {"Object of another class", "Dim o As Object = New GWorldWQZ\nDim m As MemoryBlock = o\n", 1,
     "t.rbs:2:24: uncaught RuntimeException: type mismatch: the Object holds a GWorldWQZ, not a MemoryBlock"},
    {"memory block below its start", "Dim m As New MemoryBlock(4)\nDim i As Integer = -2\nPrint Str(m.Byte(i + 1))\n", 1,
     "t.rbs:3:13: uncaught OutOfBoundsException: bytes -1 to -1 are outside the memory block of 4 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Uncaught, Mistakes, ::testing::ValuesIn(kUncaught), CaseName<Case>);

// A limit is not an exception of the program: in the last case neither Catch nor Finally runs, so
// the output stays empty. Too many steps are reported at the loop that was going round, too much
// depth at the call that went one level too far, here F at 2:10. The quoted limits are the ones
// set in AreReportedWhereTheyAre.
const Case kLimits[] = {
    {"endless While", "Print \"go\"\nWhile True\nWend\n", 1,
     "t.rbs:2:1: stopped: the program ran more than 100000 steps (loop rounds, calls and the work of built-ins); --max-steps raises the limit",
     "go\n"},
    {"endless Do", "Dim i As Integer\nDo\n  i = i + 1\nLoop\n", 1,
     "t.rbs:2:1: stopped: the program ran more than 100000 steps (loop rounds, calls and the work of built-ins); --max-steps raises the limit"},
    {"endless recursion", "Function F(n As Integer) As Integer\n  Return F(n + 1)\nEnd Function\nPrint Str(F(1))\n", 1,
     "t.rbs:2:10: stopped: methods were nested more than 200 calls deep (a recursion that does not end?); --max-depth raises the limit"},
    {"endless loop inside Try", "Try\n  Do\n  Loop\nCatch\n  Print \"never caught\"\nFinally\n  Print \"never run\"\nEnd Try\n", 1,
     "t.rbs:2:3: stopped: the program ran more than 100000 steps (loop rounds, calls and the work of built-ins); --max-steps raises the limit"},
};

INSTANTIATE_TEST_SUITE_P(Limits, Mistakes, ::testing::ValuesIn(kLimits), CaseName<Case>);

// Built-ins count what they go through against the limit, so one call cannot run past it.
TEST(Limits, BuiltinsCountTheirWork) {
    // There is no loop here, so a handful of statements can pass 2000 steps just through the work
    // of the built-ins. Copying 100000 bytes into a string does that.
    const char* program = "Dim m As New MemoryBlock(100000)\nDim s As String = m.StringValue(0, m.Size)\nPrint Str(LenB(s))\n";
    studio::language::RunOptions options;
    options.step_limit = 2000;
    Ran limited = RunProgram(program, options);
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.error.rfind("t.rbs:2:21: stopped: the program ran more than 2000 steps", 0), 0u) << limited.error;
    // The same program under the default options runs to its end, so it was the lower limit that
    // stopped it.
    Ran unlimited = RunProgram(program);
    EXPECT_EQ(unlimited.status, 0) << unlimited.err;
    EXPECT_EQ(unlimited.out, "100000\n");
}

TEST(Limits, RecursionStopsBeforeTheStackEnds) {
    studio::language::RunOptions options;
    // The limit is set so high that the guard on the stack must act first. Without that guard the
    // recursion would overrun the real stack and end the whole test process.
    options.depth_limit = 1000000;
    Ran ran = RunProgram("Sub S(n As Integer)\n  S n + 1\nEnd Sub\nS 0\n", options);
    EXPECT_EQ(ran.status, 1);
    // The depth that follows is left open, since it depends on how much stack there is.
    EXPECT_EQ(ran.error.rfind("t.rbs:2:3: stopped: methods were nested ", 0), 0u) << ran.error;
    EXPECT_NE(ran.error.find("more than the stack holds"), std::string::npos) << ran.error;
}

TEST(Limits, OverloadMessageListsEveryDeclaration) {
    Ran ran = RunProgram("Dim w As New GWorldWQZ\nCall w.NewGWorld(10, 10)\n");
    // The source line is shown indented by four spaces. The mistake is at column 8, so the caret
    // has 4 + 7 = 11 spaces before it and stands under the N of NewGWorld.
    EXPECT_NE(ran.err.find("    Call w.NewGWorld(10, 10)\n           ^\n"), std::string::npos) << ran.err;
    // Both declarations need a third argument, a depth or a pixel format, as ClearWhite alone has
    // a default. Two integers therefore fit neither, and both have to be listed.
    EXPECT_NE(ran.err.find("NewGWorld(width as Integer, height as Integer, Depth as Integer, ClearWhite as Boolean = true) as Boolean"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("NewGWorld(width as Integer, height as Integer, PixelFormat as String, ClearWhite as Boolean = true) as Boolean"),
              std::string::npos)
        << ran.err;
}

}  // namespace
