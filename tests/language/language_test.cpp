// The language as programs use it: each case a short program and what it prints.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "run_program.h"

namespace {

using language_test::Ran;
using language_test::CaseName;
using language_test::RunProgram;

// One program and the exact text it must print. The members point at string literals, which live
// as long as the test binary, so nothing here owns memory and a Case can be copied freely when
// gtest takes the tables as parameters.
struct Case {
    // Plain words with spaces and commas. GoogleTest accepts only letters, digits and underscores
    // in a test name, so these words can't serve as one unchanged; the suffix comes from
    // CaseName<Case>. Suffixes must also differ within one table, because gtest refuses
    // duplicates, so give a new case a name of its own.
    const char* name;
    const char* program;
    // An ordinary literal, so \n is a real line end here. A Print ends its line even when its text
    // is empty: the last case of kGrammar finishes with "[]\n\n", where the second line end comes
    // from printing an empty Message.
    const char* output;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failing test would describe its parameter as raw bytes, here three pointers,
// in place of a readable name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state, since a case brings its whole input with it. The tables kGrammar, kMembers and
// kCompiled are each bound to this one fixture, so a new table needs only its own instantiation
// and no new test body.
class Programs : public ::testing::TestWithParam<Case> {};

// Runs once for each Case of each table bound to the fixture. A case passes when its program ends
// with status 0 and its collected output equals the expected text to the last character, so a
// missing line end or an extra space is a failure.
TEST_P(Programs, PrintWhatTheyShould) {
    const Case& c = GetParam();
    Ran ran = RunProgram(c.program);
    // An expectation and not an assertion, so the output is still compared after a bad status. The
    // error text then says why the program stopped, and the difference in output shows how far it
    // got.
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.output);
}

const Case kGrammar[] = {
    {"declarations",
     R"rb(Dim a As Integer
Dim b, c As Double = 1.5
Dim s As String = "x", t As Boolean
Dim d() As String
Print Str(a) + " " + Str(b) + " " + Str(c) + " " + s + " " + Str(t) + " " + Str(Ubound(d))
Const kLimit = 10
Print Str(kLimit * 2)
)rb",
     "0 1.5 1.5 x False -1\n20\n"},
    {"arithmetic and precedence",
     R"rb(Print Str(1 + 2 * 3 - 4 / 2)
Print Str(-2 ^ 2) + " " + Str(2 ^ 3 ^ 2) + " " + Str(7 \ 2 * 2) + " " + Str(10 Mod 4 + 1)
Print Str(2147483647 + 1) + " " + Str(-2147483648) + " " + Str(5 / 2) + " " + Str(7.5 \ 2)
Print Str((1 + 2) * 3) + " " + Str(-7 \ 2) + " " + Str(-7 Mod 2) + " " + Str(7.5 Mod 2)
)rb",
     "5\n-4 512 6 3\n-2147483648 -2147483648 2.5 3\n9 -3 -1 1.5\n"},
    {"logic, comparison and bits",
     R"rb(Print Str(Not 1 = 2) + " " + Str(True Or False And False) + " " + Str(1 < 2 And 2 <= 2)
Print Str(12 And 10) + " " + Str(12 Or 3) + " " + Str(12 Xor 10) + " " + Str(Not 0) + " " + Str(True Xor True)
Dim w As GWorldWQZ
If w <> Nil And w.Width > 0 Then Print "not reached"
If w = Nil Or w.Width > 0 Then Print "short circuit"
Print Str("abc" < "abd") + " " + Str("ABC" = "abc") + " " + Str(2 >= 2.5) + " " + Str(1 <> 1.0)
)rb",
     "True True True\n8 15 6 -1 False\nshort circuit\nTrue True False False\n"},
    {"literals",
     R"rb(Print Str(&hFF) + " " + Str(&hFFFFFFFF) + " " + Str(&b101) + " " + Str(&o17) + " " + Str(&h7fffffff)
Print Str(1e3) + " " + Str(1.5e-3) + " " + Str(3000000000) + " " + "say ""hi"""
)rb",
     "255 -1 5 15 2147483647\n1000 0.0015 3e+9 say \"hi\"\n"},
    {"comments, continuation and case",
     R"rb(' a comment
// another
Rem and another
DIM total AS INTEGER = 1 + _
    2 ' after a continued line
print STR(TOTAL) // trailing
If total = 3 THEN print "three" ELSE print "not three"
)rb",
     "3\nthree\n"},
    {"if forms",
     R"rb(Dim n As Integer = 5
If n < 3 Then
  Print "small"
ElseIf n < 10 Then
  Print "medium"
Else
  Print "large"
End If
If n = 5 Then Print "five"
If n = 4 Then Print "four" Else Print "not four"
If n > 0 Then If n > 9 Then Print "big" Else Print "positive"
)rb",
     "medium\nfive\nnot four\npositive\n"},
    {"for loops",
     R"rb(Dim i As Integer
For i = 1 To 3
  Print "up " + Str(i)
Next i
Print "after " + Str(i)
For j As Integer = 10 DownTo 1 Step 4
  Print "down " + Str(j)
Next
For x As Double = 0 To 1 Step 0.5
  Print "x " + Str(x)
Next
For k As Integer = 1 To 0
  Print "never"
Next
For a As Integer = 1 To 3
  For b As Integer = 1 To 3
    If b = 2 Then Continue For
    If b = 3 Then Exit For
    Print Str(a) + Str(b)
  Next
  If a = 2 Then Exit
Next
For m As Integer = 2147483646 To 2147483647
  Print "edge " + Str(m)
Next
For n As Integer = 1 To 1e30 Step 1e30
  Print "huge step " + Str(n)
Next
)rb",
     "up 1\nup 2\nup 3\nafter 4\ndown 10\ndown 6\ndown 2\nx 0\nx 0.5\nx 1\n11\n21\nedge 2147483646\nedge 2147483647\n"
     "huge step 1\n"},
    {"while and do",
     R"rb(Dim n As Integer
While n < 3
  n = n + 1
Wend
Print Str(n)
Do Until n = 0
  n = n - 1
Loop
Print Str(n)
Do
  n = n + 5
Loop While n < 12
Print Str(n)
Do
  n = n - 1
  If n Mod 2 = 0 Then Continue
  If n < 10 Then Exit Do
Loop
Print Str(n)
Do While False
Loop
)rb",
     "3\n0\n15\n9\n"},
    {"select case",
     R"rb(Sub Kind(v As Integer)
  Select Case v
  Case 1, 2
    Print "one or two"
  Case 3 To 5
    Print "three to five"
  Case Is >= 100
    Print "huge"
  Case Else
    Print "other"
  End Select
End Sub
Kind 2
Kind 4
Kind 500
Kind 7
Select Case "PNG"
Case "jpeg"
  Print "jpeg"
Case "png"
  Print "png"
End Select
)rb",
     "one or two\nthree to five\nhuge\nother\npng\n"},
    {"methods",
     R"rb(Function Factorial(n As Integer) As Integer
  If n <= 1 Then Return 1
  Return n * Factorial(n - 1)
End Function
Sub Greet(name As String, times As Integer = 2)
  For i As Integer = 1 To times
    Print "hello " + name
  Next
End Sub
Sub Twice(ByRef x As Integer, ByVal y As Integer)
  x = x * 2
  y = y * 2
End Sub
Function Nothing() As String
End Function
Sub Early()
  Print "in"
  Exit Sub
  Print "never"
End Sub
Dim shared As Integer = 7
Sub UsesGlobal()
  shared = shared + 1
End Sub
Print Str(Factorial(10))
Greet "you", 1
Greet("me")
Greet ("a") + "b", 1
Dim a As Integer = 3
Dim b As Integer = 3
Twice a, b
Print Str(a) + " " + Str(b)
Print "[" + Nothing + "]"
Early
UsesGlobal
Print Str(shared)
Dim f As Integer = Factorial(3) + Factorial(4)
Print Str(f)
)rb",
     "3628800\nhello you\nhello me\nhello me\nhello ab\n6 3\n[]\nin\n8\n30\n"},
    {"arrays",
     R"rb(Dim a(2) As Integer
a(0) = 5
a(2) = 7
a.Append 9
a.Insert 1, 6
a.Remove 3
Dim text As String
For Each v As Integer In a
  text = text + Str(v) + " "
Next
Print text + "/ " + Str(Ubound(a))
Dim b() As Integer = a
b(0) = 1
Print Str(a(0))
Dim names() As String = Array("png", "jpeg")
names.Append "bmp"
Print Join(names, ",") + " " + Str(names.Ubound)
Print Str(CountFields("a;b;c", ";")) + " " + NthField("a;b;c", ";", 2) + " " + Str(Ubound(Split("x y z")))
Dim mixed() As Double = Array(1, 2.5)
Print Str(mixed(0) + mixed(1))
)rb",
     "5 6 0 9 / 3\n1\npng,jpeg,bmp 2\n3 b 2\n3.5\n"},
    {"text",
     R"rb(Print Mid("hello world", 7) + "|" + Mid("hello", 2, 3) + "|" + Left("hello", 2) + "|" + Right("hello", 3)
Print Str(InStr("Hello", "LL")) + " " + Str(InStr(4, "abcabc", "b")) + " " + Str(InStr("abc", "z"))
Print Str(Len("héllo")) + " " + Str(LenB("héllo")) + " " + Mid("héllo", 2, 1) + " " + Chr(65) + Chr(233) + " " + Str(Asc("é"))
Print "[" + Trim("  x  ") + "][" + LTrim(" x ") + "][" + RTrim(" x ") + "]"
Print Uppercase("Mixed 1") + " " + Lowercase("Mixed 1")
Print Replace("a-b-c", "-", "+") + " " + ReplaceAll("a-b-c", "-", "+") + " " + ReplaceAll("aXbx", "x", "")
Print "n=" & 5 & " ok=" & True & " half=" & 0.5
Print Hex(255) + " " + Hex(-1) + " " + Oct(8) + " " + Bin(5) + " " + Str(AscB(ChrB(200)))
Print Str(StrComp("a", "B")) + " " + Str(StrComp("a", "A", 0)) + " " + Str(StrComp("a", "A")) + " " + Str(StrComp("b", "a", 0))
)rb",
     "world|ell|he|llo\n3 5 0\n5 6 é Aé 233\n[x][x ][ x]\nMIXED 1 mixed 1\na+b-c a+b+c ab\nn=5 ok=True half=0.5\nFF FFFFFFFF 10 101 200\n"
     "-1 1 0 1\n"},
    {"numbers",
     R"rb(Print Str(1 / 3) + " " + Str(2.0) + " " + Str(1e20) + " " + Str(123456789.0) + " " + Str(-0.000125)
Print Str(Val("12.5abc")) + " " + Str(Val("  -3")) + " " + Str(Val("&hFF")) + " " + Str(Val("x")) + " " + Str(Val("1e2"))
Print Format(3.14159, "0.00") + " " + Format(1234567, "#,##0") + " " + Format(0.125, "0.0%") + " " + Format(-3.5, "-#.00")
Print Format(-3.5, "#.00") + " " + Format(0.5, "#.##") + " " + Format(7, "000") + " " + Format(-2, "0;(0)") + " " + Format(0, "0;-0;zero")
Print Format(1.5e7, "0.00e+00") + " " + Format(42, "\#0") + " " + Format(2.5, "+0.0")
Print Str(Abs(-3)) + " " + Str(Abs(-2.5)) + " " + Str(Round(2.5)) + " " + Str(Floor(-1.5)) + " " + Str(Ceil(1.2)) + " " + Str(Sqrt(16))
Print Str(Min(3, 1, 2)) + " " + Str(Max(1, 2.5)) + " " + Str(1 / 0) + " " + Str(Bitwise.ShiftLeft(1, 4)) + " " + Str(Bitwise.ShiftRight(-1, 28))
Print Str(Bitwise.BitAnd(6, 3)) + " " + Str(Bitwise.BitOr(6, 3)) + " " + Str(Bitwise.BitXor(6, 3))
Dim i As Integer = 2.9
Dim d As Double = 7
Print Str(i) + " " + Str(d / 2)
)rb",
     "0.3333333 2 1e+20 1.234568e+8 -0.000125\n12.5 -3 255 0 100\n3.14 1,234,567 12.5% -3.50\n"
     "3.50 .5 007 (2) zero\n1.50e+07 #42 +2.5\n3 2.5 3 -2 2 4\n1 2.5 INF 16 15\n2 7 5\n2 3.5\n"},
    {"exceptions",
     R"rb(Function Risky(n As Integer) As Integer
  Try
    If n = 0 Then Raise New NilObjectException("n is zero")
    Return 10 \ n
  Finally
    Print "finally " + Str(n)
  End Try
End Function
Print Str(Risky(2))
Try
  Call Risky(0)
Catch e As OutOfBoundsException
  Print "not this one"
Catch e As NilObjectException
  Print "caught: " + e.Message
End Try
Try
  Dim oops As New RuntimeException
  oops.Message = "mine"
  oops.ErrorNumber = 42
  Raise oops
Catch
  Print "bare catch"
End Try
Try
  Try
    Print Str(1 \ 0)
  Catch inner As RuntimeException
    Print "inner: " + inner.Message
    Raise inner
  End Try
Catch outer
  Print "outer: " + outer.Message + " " + Str(outer IsA RuntimeException)
End Try
Dim w As New GWorldWQZ
Try
  w.DrawGWorld Nil, 0, 0, 1, 1, 0, 0, 1, 1
Catch e As NilObjectException
  Print "from the plug-in: " + e.Message
End Try
Dim unset As GWorldWQZ
Try
  Print Str(unset.Width)
Catch e As NilObjectException
  Print e.Message
End Try
)rb",
     "finally 2\n5\nfinally 0\ncaught: n is zero\nbare catch\ninner: division by zero\nouter: division by zero True\n"
     "from the plug-in: gworld is nil\nunset is Nil (reaching Width)\n"},
    {"objects, Nil and IsA",
     R"rb(Dim w As GWorldWQZ
Print Str(w Is Nil) + " " + Str(w = Nil)
w = New GWorldWQZ
Dim o As Object = w
Dim same As GWorldWQZ = w
Print Str(o IsA GWorldWQZ) + " " + Str(o IsA MemoryBlock) + " " + Str(o Is w) + " " + Str(same = w)
Dim other As New GWorldWQZ
Print Str(other Is w) + " " + Str(other <> w)
w = Nil
Print Str(w Is Nil) + " " + Str(o Is Nil)
Dim e As RuntimeException = New NilObjectException
Print Str(e IsA NilObjectException) + " " + Str(e IsA RuntimeException)
Print "[" + e.Message + "]"
Print e.Message
)rb",
     "True True\nTrue False True True\nFalse True\nTrue False\nTrue True\n[]\n\n"},
};

// The prefix goes in front of the test names and must be unique for this fixture. Among the rules
// the table holds: a For variable ends one step past its limit ("after 4"), yet a loop up to
// 2147483647 stops without wrapping round. Arrays are shared on assignment, so b(0) = 1 changes
// a(0). In the arrays case 5 0 7 becomes 5 0 7 9, then 5 6 0 7 9 after the insert, and 5 6 0 9
// once index 3 is removed. Text compares without regard to case, while StrComp with 0 tells "a"
// from "A".
INSTANTIATE_TEST_SUITE_P(Grammar, Programs, ::testing::ValuesIn(kGrammar),
CaseName<Case>);

// Members of the plug-in's class as programs call them: the forms of a call, overloads,
// defaults, ByRef, assignment members, shared methods and constants.
const Case kMembers[] = {
    {"calls with and without parentheses",
     R"rb(Dim w As New GWorldWQZ
Dim t As New GWorldWQZ
If w.NewGWorld(10, 10, 32) Then Print "made by depth"
Call t.NewGWorld(40, 20, "BGRA")
Print Str(t.Width) + "x" + Str(t.Height) + " " + Str(t.PixelDepth) + " " + Str(t.Lasterror)
w.Scale t, 768
Print Str(w.Lasterror)
w.Scale(t, 256)
Print Str(w.Lasterror)
w.Close
Print Str(w.Handle) + " " + Str(w.Width)
w.Scale t, 768
Print Str(w.Lasterror)
)rb",
     "made by depth\n40x20 32 0\n0\n0\n0 0\n-1\n"},
    {"defaults and overloads",
     R"rb(Dim w As New GWorldWQZ
Call w.NewGWorld(2, 2, 8)
Dim m As MemoryBlock = w.Data
Print Hex(m.Byte(0)) + " " + Str(w.PixelDepth)
Call w.NewGWorld(2, 2, 32, False)
Print Str(w.Lasterror) + " " + Str(w.RowBytes)
Print Str(w.NewGWorld(2, 2, 3)) + " " + Str(w.Lasterror)
Print Str(w.NewGWorldGray(4, 4, 1)) + " " + Str(w.PixelDepth)
)rb",
     "0 8\n0 8\nFalse -1\nTrue 2\n"},
    {"properties stored in the instance",
     R"rb(Dim w As New GWorldWQZ
Print Str(w.Quality) + " " + Str(w.Release) + " " + Str(w.Lasterror) + " " + Str(w.Handle)
w.Quality = 512
w.Lasterror = 99
Print Str(w.Quality) + " " + Str(w.Lasterror)
Call w.NewGWorld(3, 3, 32)
Dim h As Integer = w.CloneHandle
Dim other As New GWorldWQZ
other.Handle = h
other.Release = True
Print Str(other.Width) + " " + Str(other.Release)
)rb",
     "1024 False 0 0\n512 99\n3 True\n"},
    {"encoded data as strings and memory blocks",
     R"rb(Dim w As New GWorldWQZ
Call w.NewGWorld(200, 100, 32)
Dim png As String = w.PNGdata
Dim copy As New GWorldWQZ
copy.PNGdata = png
Print Str(copy.Width) + "x" + Str(copy.Height) + " " + Str(copy.Lasterror)
Dim bmp As MemoryBlock = w.BMPdataMemory
Print bmp.StringValue(0, 2) + " " + Str(bmp.Size = LenB(w.BMPdata))
copy.BMPdataMemory = bmp
Print Str(copy.Width) + " " + Str(copy.Lasterror)
copy.JPEGdata = "not an image"
Print Str(copy.Handle) + " " + Str(copy.Lasterror <> 0)
copy.TIFFdata = Nil
Print Str(copy.Lasterror)
Dim empty As New GWorldWQZ
Print Str(LenB(empty.PNGdata)) + " " + Str(empty.Lasterror <> 0)
)rb",
     "200x100 0\nBM True\n200 0\n0 True\n-1\n0 True\n"},
    {"shared methods, ByRef and constants",
     R"rb(Dim port, device As Integer
GWorldWQZ.GetGWorld(port, device)
Print Str(port <> 0)
Dim w As New GWorldWQZ
Call w.NewGWorld(5, 5, 32)
w.SetGWorld
Dim now As Integer
GWorldWQZ.GetGWorld now, device
Print Str(now = w.Handle)
GWorldWQZ.SetGWorld port, device
GWorldWQZ.GetGWorld(now, device)
Print Str(now = port)
Print GWorldWQZ.kCMYKPixelFormat + " " + GWorldWQZ.k32BGRAPixelFormat + " " + GWorldWQZ.k2vuyPixelFormat
)rb",
     "True\nTrue\nTrue\ncmyk BGRA 2vuy\n"},
    {"memory blocks",
     R"rb(Dim m As New MemoryBlock(8)
m.Long(0) = &h01020304
Print Hex(m.Byte(0)) + " " + Hex(m.Byte(3)) + " " + Str(m.Size) + " " + Str(m.LittleEndian)
m.LittleEndian = False
Print Hex(m.Long(0)) + " " + Hex(m.UInt32Value(0)) + " " + Str(m.Short(0)) + " " + Str(m.UShort(2))
m.UInt32Value(4) = &hFFFFFFFE
Print Str(m.Long(4)) + " " + Str(m.Int8Value(7)) + " " + Str(m.UInt8Value(7))
m.Byte(4) = 300
Print Str(m.Byte(4))
m.StringValue(4, 4) = "WXYZ"
Print m.StringValue(4, 4)
m.DoubleValue(0) = 1.5
Print Str(m.DoubleValue(0))
Try
  Print Str(m.Long(5))
Catch e As OutOfBoundsException
  Print e.Message
End Try
Dim w As New GWorldWQZ
Call w.NewGWorld(2, 1, 32)
Dim pixels As New MemoryBlock(8)
Print Str(w.CopyToMemory(pixels, 0, 8, True)) + " " + Hex(pixels.UInt32Value(0))
Print Str(w.CopyToMemory(pixels, 0, 7))
)rb",
     "4 1 8 True\n4030201 4030201 1027 513\n-2 -2 254\n44\nWXYZ\n1.5\nbytes 5 to 8 are outside the memory block of 8 bytes\n"
     "True FFFFFFFF\nFalse\n"},
    {"pictures and graphics",
     R"rb(Dim p As New Picture(30, 20, 32)
Dim q As New Picture(5, 6)
Print Str(p.Width) + "x" + Str(p.Height) + " " + Str(q.Width) + " " + Str(p.HasAlphaChannel) + " " + Str(p IsA Picture)
p.HasAlphaChannel = True
Print Str(p.HasAlphaChannel)
Dim g As Graphics = p.Graphics
g.DrawGWorldHandleWQZ 0, 0, 0, 1, 1, 0, 0, 1, 1
Dim w As New GWorldWQZ
Call w.NewGWorld(4, 3, 32)
w.DrawIntoGraphics g
Dim copy As Picture = w.CopyPicture
Dim back As New GWorldWQZ
Print Str(copy.Width) + "x" + Str(copy.Height) + " " + Str(back.NewGWorldFromPicture(copy)) + " " + Str(back.Width) + " " + Str(back.Lasterror)
Print Str(back.NewGWorldPictureReference(copy)) + " " + Str(back.Handle)
Try
  Dim none As New Picture(0, 10, 32)
Catch e As OutOfBoundsException
  Print e.Message
End Try
)rb",
     "30x20 5 False True\nTrue\n4x3 True 4 0\nFalse 0\na picture of 0 x 10 pixels cannot be made\n"},
};

// These cases need the plug-in's class as well as the language. In the memory block case,
// LittleEndian changes how bytes are read and not where they lie: &h01020304 is stored as 4, 3, 2,
// 1, so after the switch Long(0) reads 4030201, Short(0) is &h0403 = 1027 and UShort(2) is &h0201
// = 513. A byte keeps the low eight bits, so 300 is read back as 44. Failed work is reported
// through Lasterror: text that is no image, given to JPEGdata, leaves Handle at 0 and drops the
// picture held before.
INSTANTIATE_TEST_SUITE_P(Members, Programs, ::testing::ValuesIn(kMembers),
CaseName<Case>);

// The compiled paths: leaving a Try every way, references passed and returned, accessors.
const Case kCompiled[] = {
    {"Finally on every way out",
     R"rb(Function Find(items() As Integer, wanted As Integer) As Integer
  For i As Integer = 0 To Ubound(items)
    Try
      If items(i) = wanted Then Return i
      If items(i) < 0 Then Continue For
      If items(i) > 100 Then Exit For
    Finally
      Print "checked " + Str(i)
    End Try
  Next
  Return -1
End Function
Print Str(Find(Array(5, -1, 7), 7))
Print Str(Find(Array(5, 200, 7), 7))
Sub Nested()
  Try
    Try
      Raise New OutOfBoundsException("inner")
    Catch e As OutOfBoundsException
      Print "caught " + e.Message
      Raise New IOException("again")
    Finally
      Print "inner finally"
    End Try
  Catch e As IOException
    Print "outer caught " + e.Message
  Finally
    Print "outer finally"
  End Try
End Sub
Nested
Dim n As Integer
Do
  n = n + 1
  Try
    If n = 3 Then Exit Do
  Finally
    Print "round " + Str(n)
  End Try
Loop
)rb",
     "checked 0\nchecked 1\nchecked 2\n2\nchecked 0\nchecked 1\n-1\ncaught inner\ninner finally\nouter caught again\nouter finally\nround 1\nround 2\nround 3\n"},
    {"ByRef through methods, globals and the host",
     R"rb(Dim total As Integer = 1
Sub Twice(ByRef x As Integer)
  x = x * 2
End Sub
Sub Forward(ByRef y As Integer)
  Twice y
  Twice y
End Sub
Sub OnGlobal()
  Forward total
End Sub
OnGlobal
Print Str(total)
Sub Ports(ByRef port As Integer)
  Dim device As Integer
  GWorldWQZ.GetGWorld port, device
End Sub
Dim p As Integer
Ports p
Print Str(p <> 0)
Sub Texts(ByRef s As String, suffix As String)
  s = s + suffix
End Sub
Dim t As String = "a"
Texts t, "b"
Texts t, t
Print t
For total = 1 To 2
  Twice total
  Print Str(total)
Next
Print Str(total)
)rb",
     "4\nTrue\nabab\n2\n3\n"},
    {"memory block accessors in both byte orders",
     R"rb(Dim m As New MemoryBlock(12)
Dim i As Integer = 4
m.Long(i + 4) = -2
m.Byte(i - 4) = 300
Print Str(m.Byte(0)) + " " + Str(m.Long(8)) + " " + Hex(m.UInt32Value(i + 4)) + " " + Str(m.Int8Value(11))
m.LittleEndian = False
m.UShort(2) = &h1234
m.Short(4) = -2
m.SingleValue(8) = 1.5
Print Hex(m.Byte(2)) + " " + Hex(m.Byte(3)) + " " + Str(m.Short(4)) + " " + Str(m.UShort(4)) + " " + Str(m.SingleValue(8)) + " " + Hex(m.Byte(8))
m.LittleEndian = True
Print Hex(m.UShort(2)) + " " + Str(m.LittleEndian)
Dim w As New GWorldWQZ
Call w.NewGWorld(2, 1, 32)
Dim data As MemoryBlock = w.Data
Print Str(data.Size) + " " + Hex(data.UInt32Value(0)) + " " + Str(data.LittleEndian)
Try
  m.DoubleValue(5) = 1
Catch e As OutOfBoundsException
  Print e.Message
End Try
)rb",
     "44 -2 FFFFFFFE -1\n12 34 -2 65534 1.5 3F\n3412 True\n8 FFFFFFFF True\nbytes 5 to 12 are outside the memory block of 12 bytes\n"},
    {"memory blocks' 64-bit integers, in both byte orders and late bound",
     R"rb(Dim m As New MemoryBlock(16)
m.Int64Value(0) = -5000000000
m.UInt64Value(8) = &hFFFFFFFFFFFFFFFF
Print CStr(m.Int64Value(0)) + " " + Hex(m.Long(0)) + " " + Hex(m.Long(4)) + " " + CStr(m.UInt64Value(8)) + " " + CStr(m.Int64Value(8))
m.LittleEndian = False
m.Int64Value(0) = &h0102030405060708
Print Hex(m.Byte(0)) + " " + Hex(m.Byte(7)) + " " + CStr(m.Int64Value(0))
Dim i As Integer = 7
m.Int64Value(i + 1) = i
Print CStr(m.UInt64Value(8)) + " " + Str(m.Byte(15))
Dim o As Object = m
Print CStr(o.Int64Value(0))
Try
  Print CStr(m.Int64Value(9))
Catch e As OutOfBoundsException
  Print e.Message
End Try
)rb",
     "-5000000000 D5FA0E00 FFFFFFFE 18446744073709551615 -1\n1 8 72623859790382856\n7 7\n72623859790382856\n"
     "bytes 9 to 16 are outside the memory block of 16 bytes\n"},
    {"For Each, arrays and recursion with text",
     R"rb(Dim sum As Double
For Each v As Double In Array(1, 2, 3)
  sum = sum + v / 2
Next
Print Str(sum)
Dim worlds() As GWorldWQZ
For k As Integer = 1 To 3
  Dim w As New GWorldWQZ
  Call w.NewGWorld(k, k, 32)
  worlds.Append w
Next
Dim o As Object
For Each o In worlds
  Print Str(o.Width)
Next
Dim words() As String = Split("one two three")
words.Insert 1, "and"
words.Remove 3
Print Join(words, "-") + " " + Str(words.Ubound)
Function Shout(s As String, times As Integer) As String
  If times = 0 Then Return s
  Return Shout(s + "!", times - 1)
End Function
Print Shout("hey", 3)
Dim x As Double = 0.5
For d As Double = 2 DownTo 0 Step x
  Print Str(d)
Next
)rb",
     "3\n1\n2\n3\none-and-two 2\nhey!!!\n2\n1.5\n1\n0.5\n0\n"},
    {"properties written with parentheses",
     R"rb(Dim w As New GWorldWQZ
Call w.NewGWorld(2, 3, 32)
Print Str(w.Width()) + " " + Str(w.Height)
Dim e As New RuntimeException("boom", 3)
Print e.Message() + Str(e.ErrorNumber())
)rb",
     "2 3\nboom3\n"},
    {"exceptions through frames that hold text and arrays",
     R"rb(Function Risky(n As Integer, label As String) As String
  Dim parts() As String
  Try
    For i As Integer = 1 To n
      parts.Append label + Str(i)
      If i = 3 Then Raise New IOException("at " + Str(i))
    Next
  Catch e As IOException
    Return Join(parts, ",") + " " + e.Message
  Finally
    parts.Append "finally"
  End Try
  Return Join(parts, "|")
End Function
Function Deep(n As Integer, s As String) As String
  If n = 0 Then Raise New OutOfBoundsException("bottom " + s)
  Return Deep(n - 1, s + Str(n))
End Function
For k As Integer = 1 To 4
  Try
    Print Risky(k, "x")
    Print Deep(k, "d")
  Catch e As OutOfBoundsException
    Print "caught " + e.Message
    If k = 2 Then Continue For
    Print "after " + Str(k)
  Finally
    Print "done " + Str(k)
  End Try
Next
Dim o As Object = New MemoryBlock(4)
Dim objects() As Object = Array(o, New GWorldWQZ, Nil)
For Each x As Object In objects
  If x IsA MemoryBlock Then Print "block of " + Str(x.Size)
  If x Is Nil Then Print "nil"
Next
Dim words() As String
For w As Integer = 1 To 100
  words.Append Str(w)
Next
Print Str(Len(Join(words, ""))) + " " + words(99)
)rb",
     "x1|finally\ncaught bottom d1\nafter 1\ndone 1\nx1|x2|finally\ncaught bottom d21\ndone 2\nx1,x2,x3 at 3\ncaught bottom d321\nafter 3\ndone 3\nx1,x2,x3 at 3\ncaught bottom d4321\nafter 4\ndone 4\nblock of 4\nnil\n192 100\n"},
    {"late-bound members of a memory block",
     R"rb(Dim o As Object = New MemoryBlock(8)
o.LittleEndian = False
Dim m As MemoryBlock = o
m.Long(0) = 258
Print Str(o.Byte(3)) + " " + Str(o.Long(0)) + " " + Str(o.LittleEndian) + " " + Str(o.Size)
)rb",
     "2 258 False 8\n"},
};

// Finally must run on each way out of a Try. For the items 5, -1, 7 the loop goes on, continues
// and returns, and "checked" is printed three times before the result 2. Return takes its value
// before Finally runs: when Risky catches its exception, the joined text lacks the "finally"
// appended afterwards, while the normal path, which joins after the Try, has it. ByRef must reach
// the variable itself: OnGlobal doubles total twice through Forward, 1 to 2 to 4, and Texts t, t
// turns "ab" into "abab".
INSTANTIATE_TEST_SUITE_P(Compiled, Programs, ::testing::ValuesIn(kCompiled), CaseName<Case>);

// A loop over a block's bytes compiles to its loads, its arithmetic and its stores: no call,
// no conversion, no test of a type.
TEST(Compiler, APixelLoopRunsOnRegistersAlone) {
    // The program is parsed and listed but never run, so this checks the instructions chosen and
    // not the result. The host is still needed, as the listing is made against it, and the plug-in
    // must load first.
    studio::Studio host;
    ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    // The loop is kept to one statement on a block declared as MemoryBlock and an Integer index.
    // With both types known beforehand there is no cause for a late-bound access; declaring m As
    // Object would test something else.
    studio::language::Parsed parsed = studio::language::Parse("t.rbs", R"rb(Dim m As New MemoryBlock(16)
For i As Integer = 0 To m.Size - 1
  m.Byte(i) = 255 - m.Byte(i)
Next
)rb");
    // An assertion, because the next line dereferences the program. After a failed parse there
    // would be nothing to point at.
    ASSERT_TRUE(parsed.program);
    std::string listing = studio::language::Listing(host, *parsed.program);
    // The search takes the first match of each name in the listing. The program has a single loop,
    // so the two positions enclose its body; a second loop added to the program could pair the
    // wrong ones.
    size_t loop = listing.find("FORI");
    size_t end = listing.find("NEXTI");
    // Both positions must be checked before the text is cut. A missing FORI would make substr
    // throw, and a missing NEXTI would let the body run on to the end of the listing. The listing
    // is printed on failure so that the real instructions can be read.
    ASSERT_NE(loop, std::string::npos) << listing;
    ASSERT_NE(end, std::string::npos) << listing;
    // Starts at the name FORI, in the middle of its line, and stops just before the name NEXTI.
    // The cut therefore ends with the opening part of the NEXTI line, which the reading loop below
    // has to leave out.
    std::string body = listing.substr(loop, end - loop);
    std::vector<std::string> operations;
    // Skips the rest of the FORI line, so the instruction that opens the loop isn't counted as
    // part of its body.
    std::istringstream lines(body.substr(body.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, operation;
        // A listing line starts with its index, followed by the operation; the operands after them
        // are ignored, so other register numbers don't break the test. The cut-off NEXTI line has
        // an index at most and no second field, so the condition fails and nothing is added for
        // it.
        if (fields >> index >> operation) operations.push_back(operation);
    }
    // Three operations for m.Byte(i) = 255 - m.Byte(i), in the order the statement needs them:
    // read the byte, subtract it from 255, store the result. The whole list is compared, so a
    // single added conversion, check or call inside the loop fails the test. Renaming an operation
    // in the listing means changing it here too.
    EXPECT_EQ(operations, (std::vector<std::string>{"MBU8", "RSUBIK", "MBSET8"})) << listing;
}

// Checks how arguments reach a program and how it creates, reads, lists and deletes files, using a
// folder of its own on the real disk.
TEST(Language, ArgumentsAndFiles) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("language_test_" + std::to_string(::getpid()));
    // Process ids are used again, so an interrupted run may have left a folder of this name. The
    // program's first look at the folder expects Exists to be False, and a leftover would turn
    // that into True.
    fs::remove_all(folder);
    studio::language::RunOptions options;
    // Args(0) is the program's own name, t.rbs, so these two become Args(1) and Args(2), and
    // Ubound(Args) is 2.
    options.arguments = {folder.string(), "second"};
    // The data written to b.bin is "AB", a zero byte and "C", 4 bytes in all. Reading back 4 bytes
    // with a 0 in third place shows that text isn't cut at a zero byte on the way out or in.
    // Creating b.bin again without True must raise an IOException, as the file exists by then.
    // Item(1) is expected to be a.txt although b.bin was made first.
    Ran ran = RunProgram(R"rb(Print Str(Ubound(Args)) + " " + Args(0) + " " + Args(2)
Dim folder As FolderItem = GetFolderItem(Args(1))
Print Str(folder.Exists)
folder.CreateAsFolder
Dim f As FolderItem = folder.Child("b.bin")
Dim out As BinaryStream = BinaryStream.Create(f)
out.Write "AB" + ChrB(0) + "C"
out.Close
Dim g As FolderItem = folder.Child("a.txt")
out = BinaryStream.Create(g, True)
out.Write "text"
out.Close
Print Str(f.Exists) + " " + Str(f.Length) + " " + f.Name + " " + Str(folder.Count) + " " + folder.Item(1).Name
Dim back As BinaryStream = BinaryStream.Open(f)
Dim data As String = back.Read(back.Length)
Print Str(LenB(data)) + " " + Str(AscB(Mid(data, 3, 1))) + " " + Str(back.EOF)
back.Close
Try
  out = BinaryStream.Create(f)
Catch e As IOException
  Print "refused to overwrite"
End Try
Try
  back = BinaryStream.Open(folder.Child("missing"))
Catch e As IOException
  Print "missing: " + Str(InStr(e.Message, "No such file") > 0)
End Try
f.Delete
g.Delete
Print Str(f.Exists) + " " + Str(folder.Parent.Exists) + " " + folder.Parent.Child(folder.Name).Name
)rb",
                         options);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The last line ends with the folder's own name, which holds the process id and so has to be
    // joined on at run time. It proves that Parent and then Child lead back to the same folder.
    EXPECT_EQ(ran.out, "2 t.rbs second\nFalse\nTrue 4 b.bin 2 a.txt\n4 0 True\nrefused to overwrite\nmissing: True\nFalse True " +
                           folder.filename().string() + "\n");
    // The program deletes its two files but leaves the folder. The checks above are expectations,
    // so this line is reached even when they fail; an assertion there would return early and leave
    // the folder behind.
    fs::remove_all(folder);
}

}  // namespace
