// The language as its programmers write it by habit: classes and modules, the declarations,
// the sized integers and #If; what stays out is refused before the run with a message that
// names it. Each case a short program and what it prints.
#include <sstream>
#include <vector>

#include "run_program.h"

namespace {

using language_test::Ran;
using language_test::CaseName;
using language_test::RunProgram;

struct Case {
    const char* name;
    const char* program;
    const char* output;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Habits : public ::testing::TestWithParam<Case> {};

// Every kind of application runs them alike.
TEST_P(Habits, PrintWhatTheyShould) {
    const Case& c = GetParam();
    for (studio::ApplicationKind application :
         {studio::ApplicationKind::Desktop, studio::ApplicationKind::Console, studio::ApplicationKind::Web}) {
        SCOPED_TRACE(static_cast<int>(application));
        studio::HostProfile profile;
        profile.application = application;
        Ran ran = RunProgram(c.program, {}, profile);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, c.output);
    }
}

const Case kClasses[] = {
    {"properties, methods, Me and Self",
     R"rb(Class Counter
  Dim count As Integer = 10
  Dim label As String = "c"
  Dim steps() As Integer
  Sub Add(n As Integer)
    count = count + n
    Me.steps.Append n
    Self.label = label + "+"
  End Sub
  Function Total() As Integer
    Return count
  End Function
End Class
Dim c As New Counter
c.Add 2
c.Add(3)
Print Str(c.Total) + " " + Str(c.count) + " " + c.label + " " + Str(c.steps.Ubound) + " " + Str(c.steps(1))
Dim other As New Counter
Print Str(other.count) + " " + Str(other Is c) + " " + Str(c IsA Counter)
)rb",
     "15 15 c++ 1 3\n10 False True\n"},
    {"Inherits, overriding and Super",
     R"rb(Class Shape
  Dim name As String
  Sub Constructor(n As String)
    name = n
  End Sub
  Function Area() As Double
    Return 0
  End Function
  Function Describe() As String
    Return name + " " + Str(Area)
  End Function
End Class
Class Square Inherits Shape
  Dim side As Double
  Sub Constructor(s As Double)
    Super.Constructor("square")
    side = s
  End Sub
  Function Area() As Double
    Return side * side
  End Function
End Class
Class Tile Inherits Square
  Function Area() As Double
    Return Super.Area + 1
  End Function
End Class
Dim shapes() As Shape
shapes.Append New Shape("blob")
shapes.Append New Square(3)
shapes.Append New Tile(2)
For Each s As Shape In shapes
  Print s.Describe + " " + Str(s IsA Square) + " " + Str(s IsA Tile)
Next
Dim o As Object = shapes(2)
Dim t As Tile = o
Print Str(t.side)
)rb",
     "blob 0 False False\nsquare 9 True False\nsquare 5 True True\n2\n"},
    {"Shared members, constants and overloads",
     R"rb(Class Tally
  Shared made As Integer
  Const kStart = 100
  Dim id As Integer
  Sub Constructor()
    made = made + 1
    id = kStart + made
  End Sub
  Shared Function Make(times As Integer) As Tally
    Dim last As Tally
    For i As Integer = 1 To times
      last = New Tally
    Next
    Return last
  End Function
  Function Show(prefix As String) As String
    Return prefix + Str(id)
  End Function
  Function Show(n As Integer) As String
    Return Show("#") + "x" + Str(n)
  End Function
End Class
Dim t As Tally = Tally.Make(3)
Print Str(Tally.made) + " " + Str(Tally.kStart) + " " + Str(t.kStart) + " " + t.Show("id ") + " " + t.Show(2)
Tally.made = 0
Print Str(Tally.made)
)rb",
     "3 100 100 id 103 #103x2\n0\n"},
    {"modules with methods, properties and constants",
     R"rb(Module Geometry
  Const kSides = 4
  Dim scale As Double = 1.5
  Private Dim calls As Integer
  Function Perimeter(side As Double) As Double
    calls = calls + 1
    Return side * kSides * scale
  End Function
  Function CallCount() As Integer
    Return calls
  End Function
End Module
Print Str(Geometry.Perimeter(2)) + " " + Str(Perimeter(1)) + " " + Str(kSides) + " " + Str(Geometry.kSides)
scale = 2
Geometry.scale = Geometry.scale + 1
Print Str(Perimeter(1)) + " " + Str(CallCount)
)rb",
     "12 6 4 4\n12 3\n"},
    {"Destructors run as the last reference goes",
     R"rb(Class Noisy
  Dim name As String
  Sub Constructor(n As String)
    name = n
    Print "made " + name
  End Sub
  Sub Destructor()
    Print "gone " + name
  End Sub
End Class
Class Quiet Inherits Noisy
End Class
Sub Scope()
  Dim inner As New Noisy("inner")
  Print "in scope"
End Sub
Dim a As New Noisy("a")
a = New Noisy("b")
Scope
Dim list() As Noisy
list.Append New Quiet("listed")
list.Remove 0
Print "end"
)rb",
     "made a\nmade b\ngone a\nmade inner\nin scope\ngone inner\nmade listed\ngone listed\nend\ngone b\n"},
    {"objects of a cycle are kept, and the rest of a long chain is not",
     R"rb(Class Link
  Dim nxt As Link
  Sub Destructor()
    destroyed = destroyed + 1
  End Sub
End Class
Dim destroyed As Integer
Dim head As Link
For i As Integer = 1 To 100000
  Dim made As New Link
  made.nxt = head
  head = made
  made = Nil
Next
head = Nil
Print Str(destroyed)
Dim x As New Link
Dim y As New Link
x.nxt = y
y.nxt = x
x = Nil
y = Nil
Print Str(destroyed)
)rb",
     "100000\n100000\n"},
    {"a Destructor that keeps its object",
     R"rb(Class Phoenix
  Dim lives As Integer = 2
  Sub Destructor()
    lives = lives - 1
    Print "destructor " + Str(lives)
    keep.Append Me
  End Sub
End Class
Dim keep() As Phoenix
Dim p As New Phoenix
p = Nil
Print Str(keep.Ubound) + " " + Str(keep(0).lives)
keep.Remove 0
Print "forgotten"
)rb",
     "destructor 1\n0 1\nforgotten\n"},
    {"late-bound members of the program's objects",
     R"rb(Class Box
  Dim size As Integer = 3
  Function Scaled(factor As Double) As Double
    Return size * factor
  End Function
  Sub Grow()
    size = size + 1
  End Sub
End Class
Class BigBox Inherits Box
  Function Scaled(factor As Double) As Double
    Return 100 * factor
  End Function
End Class
Dim o As Object = New Box
o.size = 5
o.Grow
Print Str(o.size) + " " + Str(o.Scaled(2)) + " " + Str(o.Scaled(0.5))
o = New BigBox
Print Str(o.Scaled(2))
Try
  o.Shrink
Catch e As RuntimeException
  Print e.Message
End Try
)rb",
     "6 12 3\n200\nBigBox has no member named 'Shrink'\n"},
    {"a method-level Exception handler",
     R"rb(Function Divide(a As Integer, b As Integer) As Integer
  Return a \ b
Exception err As RuntimeException
  Print "caught: " + err.Message
  Return -1
End Function
Print Str(Divide(7, 2)) + " " + Str(Divide(1, 0))
)rb",
     "caught: division by zero\n3 -1\n"},
};

INSTANTIATE_TEST_SUITE_P(Classes, Habits, ::testing::ValuesIn(kClasses), CaseName<Case>);

const Case kDeclarations[] = {
    {"Var, Static, Optional and ParamArray",
     R"rb(Function NextId() As Integer
  Static counter As Integer = 100
  counter = counter + 1
  Return counter
End Function
Var first As Integer = NextId
Print Str(first) + " " + Str(NextId) + " " + Str(NextId)
Sub Show(label As String, Optional times As Integer, Optional suffix As String)
  Print label + " " + Str(times) + " [" + suffix + "]"
End Sub
Show "a"
Show "b", 2, "!"
Function Sum(ParamArray values As Integer) As Integer
  Var total As Integer
  For Each v As Integer In values
    total = total + v
  Next
  Return total
End Function
Dim given() As Integer = Array(4, 5)
Print Str(Sum) + " " + Str(Sum(1)) + " " + Str(Sum(1, 2, 3)) + " " + Str(Sum(given))
For round As Integer = 1 To 3
  Static seen As Integer
  seen = seen + round
  Print Str(seen)
Next
)rb",
     "101 102 103\na 0 []\nb 2 [!]\n0 1 6 9\n1\n3\n6\n"},
    {"Redim keeps the elements that still fit",
     R"rb(Dim a() As String = Split("x y z")
Redim a(4)
a(4) = "w"
Print Join(a, ",") + " " + Str(Ubound(a))
Redim a(0)
Print Join(a, ",") + " " + Str(a.Ubound)
Redim a(-1)
Print Str(Ubound(a))
Dim grid(1, 2) As Integer
For r As Integer = 0 To 1
  For c As Integer = 0 To 2
    grid(r, c) = r * 10 + c
  Next
Next
Redim grid(2, 1)
Print Str(grid(1, 1)) + " " + Str(grid(2, 1)) + " " + Str(Ubound(grid)) + " " + Str(Ubound(grid, 2))
)rb",
     "x,y,z,,w 4\nx 0\n-1\n11 0 2 1\n"},
    {"functions returning arrays, and arrays of two dimensions",
     R"rb(Function Squares(n As Integer) As Integer()
  Dim out() As Integer
  For i As Integer = 1 To n
    out.Append i * i
  Next
  Return out
End Function
Function Table(rows As Integer, columns As Integer) As Double(,)
  Dim t(rows - 1, columns - 1) As Double
  For r As Integer = 0 To rows - 1
    For c As Integer = 0 To columns - 1
      t(r, c) = r + c / 10
    Next
  Next
  Return t
End Function
Dim s() As Integer = Squares(4)
Dim t(,) As Double = Table(3, 2)
Print Str(s(3)) + " " + Str(Ubound(s)) + " " + Str(t(2, 1)) + " " + Str(Ubound(t, 1)) + " " + Str(Ubound(t, 2))
Try
  t(1, 2) = 0
Catch e As OutOfBoundsException
  Print e.Message
End Try
)rb",
     "16 3 2.1 2 1\nindex 2 of dimension 2 is outside the array (0 to 1)\n"},
    {"Sort, IndexOf and Pop",
     R"rb(Dim names() As String = Split("pear Apple fig banana")
names.Sort
Print Join(names, ",") + " " + Str(names.IndexOf("FIG")) + " " + Str(names.IndexOf("kiwi")) + " " + Str(names.IndexOf("pear", 3))
Dim n() As Integer = Array(5, -2, 9, 0)
n.Sort
Print Str(n(0)) + " " + Str(n(3)) + " " + Str(n.Pop) + " " + Str(n.Ubound)
Dim big() As UInt32
big.Append &hFFFFFFFF
big.Append 1
big.Sort
Print Str(big(1))
n.Pop
Print Str(n.Ubound)
Dim empty() As Integer
Try
  Call empty.Pop
Catch e As OutOfBoundsException
  Print e.Message
End Try
)rb",
     "Apple,banana,fig,pear 2 -1 3\n-2 9 9 2\n4294967295\n1\nPop of an empty array\n"},
};

INSTANTIATE_TEST_SUITE_P(Declarations, Habits, ::testing::ValuesIn(kDeclarations), CaseName<Case>);

const Case kIntegers[] = {
    {"ranges and wrapping",
     R"rb(Dim a As Int8 = 127
Dim b As UInt8 = 255
Dim c As Int16 = -32768
Dim d As UInt16 = 65535
Dim e As UInt32 = &hFFFFFFFF
Dim f As Byte = 300
a = a + 1
b = b + 1
c = c - 1
d = d + 1
e = e + 1
Print Str(a) + " " + Str(b) + " " + Str(c) + " " + Str(d) + " " + Str(e) + " " + Str(f)
Dim i As Integer = 2147483647
i = i + 1
Print Str(i)
)rb",
     "-128 0 32767 0 0 44\n-2147483648\n"},
    {"64 bits exact",
     R"rb(Dim big As Int64 = 9223372036854775807
Dim small As Int64 = -9223372036854775808
Print Str(big) + " " + Str(small) + " " + Str(big + 1) + " " + Str(big \ 3) + " " + Str(big Mod 10)
Dim u As UInt64 = &hFFFFFFFFFFFFFFFF
Print Str(u) + " " + Hex(u) + " " + Str(u \ 2) + " " + Str(u > 1)
Dim x As Int64 = 3000000000
Print Str(x * 3) + " " + Str(x * x) + " " + Str(-x) + " " + Str(x = 3000000000)
Const kBig As Int64 = 1234567890123
Print kBig * 1000
)rb",
     "9223372036854775807 -9223372036854775808 -9223372036854775808 3074457345618258602 7\n"
     "18446744073709551615 FFFFFFFFFFFFFFFF 9223372036854775807 True\n9000000000 9000000000000000000 -3000000000 True\n"
     "1234567890123000\n"},
    {"unsigned comparisons and conversions",
     R"rb(Dim u As UInt32 = 4000000000
Dim i As Integer = -1
Print Str(u > 5) + " " + Str(u \ 3) + " " + Str(u Mod 7) + " " + Str(i < u) + " " + Str(u + i)
Dim d As Double = u
Dim back As UInt8 = 3.99
Dim clipped As UInt8 = -5.5
Dim huge As Int16 = 1e9
Print Str(d) + " " + Str(back) + " " + Str(clipped) + " " + Str(huge)
Dim s As Int8 = -1
Dim bits As UInt8 = s
Print Str(bits) + " " + Hex(s) + " " + Str(s * 200)
)rb",
     "True 1333333333 3 True 3999999999\n4e+9 3 0 32767\n255 FFFFFFFF -200\n"},
    {"loops over sized integers",
     R"rb(For i As Int64 = 9223372036854775805 To 9223372036854775807
  Print i
Next
For b As UInt8 = 250 To 255 Step 2
  Print b
Next
Dim n As Int16
For n = 3 DownTo 1
  Print n
Next
Print n
)rb",
     "9223372036854775805\n9223372036854775806\n9223372036854775807\n250\n252\n254\n3\n2\n1\n0\n"},
};

INSTANTIATE_TEST_SUITE_P(Integers, Habits, ::testing::ValuesIn(kIntegers), CaseName<Case>);

// #If follows the kind of application and the platform the studio runs on.
TEST(Conditions, FollowTheApplicationAndThePlatform) {
    const char* program = R"rb(#If TargetWindows Then
Print "windows " + Str(TargetWin32Test)
#ElseIf TargetLinux
Print "linux"
#Else
Print "elsewhere"
#EndIf
Function TargetWin32Test() As Boolean
  #If TargetWin32
    Return True
  #Else
    Return False
  #EndIf
End Function
#If TargetDesktop
Print "desktop"
#ElseIf TargetConsole
Print "console"
#ElseIf TargetWeb
Print "web"
#Else
Print "none of them"
#EndIf
  #If Not TargetDesktop And (TargetConsole Or TargetWeb) Then
Print "no windows of its own"
  #End If
#If DebugBuild And RBVersion >= 2012
Print "debug run"
#EndIf
#If False
  Declare Function Missing Lib "nowhere" () As Integer
  this line would not even be read: $ "
#EndIf
#Pragma DisableBackgroundTasks
Print "end"
)rb";
#ifdef _WIN32
    const std::string platform = "windows True\n";
#else
    const std::string platform = "linux\n";
#endif
    struct Kind {
        studio::ApplicationKind application;
        std::string printed;
    } kinds[] = {
        {studio::ApplicationKind::Desktop, "desktop\n"},
        {studio::ApplicationKind::Console, "console\nno windows of its own\n"},
        {studio::ApplicationKind::Web, "web\nno windows of its own\n"},
        {studio::ApplicationKind::None, "none of them\n"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.printed);
        studio::HostProfile profile;
        profile.application = kind.application;
        Ran ran = RunProgram(program, {}, profile);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, platform + kind.printed + "debug run\nend\n");
    }
    studio::HostProfile old_host;
    old_host.version = 2011.04;
    EXPECT_EQ(RunProgram("#If RBVersion < 2012\nPrint \"old\"\n#EndIf\n", {}, old_host).out, "old\n");
}

// Calls of a method no subclass overrides go to it directly; the others through the table of
// methods of the object's class.
TEST(Compiler, MethodsAreCalledThroughTheTableOnlyWhereOverridden) {
    studio::Studio host;
    ASSERT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    studio::language::Parsed parsed = studio::language::Parse("t.rbs", R"rb(Class Base
  Function Kept() As Integer
    Return 1
  End Function
  Function Changed() As Integer
    Return 2
  End Function
  Function Both() As Integer
    Return Kept + Changed
  End Function
End Class
Class Derived Inherits Base
  Function Changed() As Integer
    Return 3
  End Function
End Class
Dim d As New Derived
Print Str(d.Changed + d.Kept)
)rb");
    ASSERT_TRUE(parsed.program);
    std::string listing = studio::language::Listing(host, *parsed.program);
    // The calls of the program's methods in one function's listing, which runs to the next
    // line that names a function.
    auto calls_in = [&](const std::string& function) {
        std::vector<std::string> calls;
        std::istringstream lines(listing);
        bool inside = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != ' ') inside = line.rfind(function + ":", 0) == 0;
            std::istringstream fields(line);
            std::string index, operation;
            if (inside && fields >> index >> operation && operation.rfind("CALL", 0) == 0 && operation != "CALLN")
                calls.push_back(operation);
        }
        return calls;
    };
    // In Base, Changed may be Derived's; through a Derived, neither is overridden below it.
    EXPECT_EQ(calls_in("Base.Both"), (std::vector<std::string>{"CALL", "CALLV"})) << listing;
    EXPECT_EQ(calls_in("the main program"), (std::vector<std::string>{"CALLM", "CALLM"})) << listing;
}

struct Refusal {
    const char* name;
    const char* program;
    const char* error;  // the first line of the message
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, BeforeTheRunWithAMessageThatNamesIt) {
    const Refusal& c = GetParam();
    Ran ran = RunProgram(std::string("Print \"never\"\n") + c.program);
    EXPECT_EQ(ran.status, 2) << ran.out;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.error, c.error);
}

const Refusal kRefusals[] = {
    {"Declare", "Declare Function GetTickCount Lib \"kernel32\" () As Integer\n",
     "t.rbs:2:1: syntax error: Declare (calling a library of the system) is not offered by this host"},
    {"Text", "Dim t As Text = \"x\"\n", "t.rbs:2:10: error: the type Text is not offered by this host; use String"},
    {"Interface, with its body", "Interface Drawable\n  Sub Draw()\nEnd Interface\n",
     "t.rbs:2:1: syntax error: Interface is not offered by this host; use a class and its subclasses"},
    {"Enum", "Enum Colors\n  Red\nEnd Enum\n", "t.rbs:2:1: syntax error: Enum is not offered by this host; use constants, in a module if you like"},
    {"Structure", "Structure Point\n  x As Integer\nEnd Structure\n",
     "t.rbs:2:1: syntax error: Structure is not offered by this host; use a class with properties"},
    {"GoTo", "GoTo done\n", "t.rbs:2:1: syntax error: GoTo is not offered by this host; use a loop with Exit or Continue"},
    {"an Event", "Class Button\n  Event Pressed()\nEnd Class\n",
     "t.rbs:3:3: syntax error: declaring an Event is not offered by this host; declare a method and override it in a subclass"},
    {"Implements", "Class Circle Implements Drawable\nEnd Class\n",
     "t.rbs:2:14: syntax error: Implements (interfaces) is not offered by this host; use a class and its subclasses"},
    {"Extends", "Sub Twice(Extends g As Graphics)\nEnd Sub\n",
     "t.rbs:2:11: syntax error: Extends (methods added to another class) is not offered by this host"},
    {"a computed property", "Class Circle\n  Property Radius As Double\n    Get\n    End Get\n  End Property\nEnd Class\n",
     "t.rbs:4:5: syntax error: a computed property (Get and Set) is not offered by this host; declare a stored property and methods"},
    {"inheriting from the host's class", "Class MyError Inherits RuntimeException\nEnd Class\n",
     "t.rbs:2:24: error: inheriting from the host's class RuntimeException is not offered by this host; a class of the program "
     "inherits from another of the program"},
    {"a directive of project files", "#tag Class\n",
     "t.rbs:2:1: syntax error: '#tag' is not offered by this host; the directives are #If, #ElseIf, #Else, #EndIf and #Pragma"},
    {"sorting objects", "Dim worlds() As GWorldWQZ\nworlds.Sort\n",
     "t.rbs:3:8: error: sorting an array of GWorldWQZ is not offered by this host; arrays of numbers and of text sort"},
};

INSTANTIATE_TEST_SUITE_P(Features, Refused, ::testing::ValuesIn(kRefusals), CaseName<Refusal>);

// The mistakes the checker finds in what the program declares.
const Refusal kMistakes[] = {
    {"a private property", "Class A\n  Private Dim secret As Integer\nEnd Class\nDim a As New A\nPrint Str(a.secret)\n",
     "t.rbs:6:13: error: A.secret is private to A"},
    {"a protected method", "Class A\n  Protected Sub Hidden()\n  End Sub\nEnd Class\nDim a As New A\na.Hidden\n",
     "t.rbs:7:3: error: A.Hidden is protected: only A and its subclasses reach it"},
    {"an override of another result", "Class A\n  Sub M()\n  End Sub\nEnd Class\nClass B Inherits A\n  Function M() As Integer\n"
     "    Return 1\n  End Function\nEnd Class\n",
     "t.rbs:7:3: error: B.M overrides the method of A, which gives nothing; it must give the same"},
    {"Me outside a class", "Print Str(Me Is Nil)\n", "t.rbs:2:11: error: there is no Me here: it belongs inside a method of a class"},
    {"Super without a superclass", "Class A\n  Sub M()\n    Super.M\n  End Sub\nEnd Class\n",
     "t.rbs:4:5: error: A inherits from no class, so it has no Super"},
    {"an object's property in a shared method", "Class A\n  Dim size As Integer\n  Shared Sub S()\n    Print Str(size)\n  End Sub\nEnd Class\n",
     "t.rbs:5:15: error: 'size' belongs to each object of A; a shared method has no object"},
    {"New without the Constructor's arguments", "Class A\n  Sub Constructor(n As Integer)\n  End Sub\nEnd Class\nDim a As New A\n",
     "t.rbs:6:5: error: New A takes 1 argument, not 0"},
    {"New of a module", "Module Tools\nEnd Module\nDim t As New Tools\n",
     "t.rbs:4:5: error: Tools is a module: it is never made, its members are reached as Tools.Name"},
    {"a class inheriting from itself", "Class A Inherits B\nEnd Class\nClass B Inherits A\nEnd Class\n",
     "t.rbs:2:18: error: A inherits from itself"},
    {"a method without its End", "Class A\n  Sub M()\n    Print 1\nEnd Class\n", "t.rbs:3:3: syntax error: Sub M has no 'End Sub' to end it"},
    {"End Class alone", "End Class\n", "t.rbs:2:1: syntax error: End Class without Class"},
    {"a property's value not known", "Class A\n  Dim n As Integer = Len(\"x\")\nEnd Class\n",
     "t.rbs:3:22: error: the first value of n must be known before the program runs: a number, a text or a Boolean"},
    {"a sized integer loop of 64 unsigned bits", "For u As UInt64 = 1 To 3\nNext\n",
     "t.rbs:2:5: error: a For loop does not count with a UInt64; count with an Int64"},
    {"an unknown name in #If", "#If TargetAmiga\n#EndIf\n",
     "t.rbs:2:5: syntax error: #If: unknown name 'TargetAmiga' in a condition; #If tests TargetWindows, TargetWin32, TargetLinux, "
     "TargetDesktop, TargetConsole, TargetWeb, DebugBuild, RBVersion and the other targets of the host"},
    {"#If without #EndIf", "#If TargetLinux\nPrint 1\n", "t.rbs:2:1: syntax error: this #If has no '#EndIf' to end it"},
    {"#Else without #If", "#Else\n", "t.rbs:2:1: syntax error: #Else without #If"},
    {"#Pragma Error", "#If True\n#Pragma Error \"not yet\"\n#EndIf\n", "t.rbs:3:9: syntax error: not yet"},
    {"Redim of another count of bounds", "Dim g(2, 2) As Integer\nRedim g(3)\n",
     "t.rbs:3:1: error: Redim of an array of 2 dimensions of Integer takes 2 upper bounds, not 1"},
    {"For Each over two dimensions", "Dim g(2, 2) As Integer\nFor Each v As Integer In g\nNext\n",
     "t.rbs:3:26: error: For Each goes over an array of one dimension, not an array of 2 dimensions of Integer; count its indexes "
     "with For"},
};

INSTANTIATE_TEST_SUITE_P(Declared, Refused, ::testing::ValuesIn(kMistakes), CaseName<Refusal>);

// An exception a Destructor does not catch stops the program as soon as it can: at its next
// step, Print or end.
TEST(Destructors, AnExceptionInOneStopsTheProgram) {
    Ran ran = RunProgram(R"rb(Class Fragile
  Sub Destructor()
    Raise New IOException("cannot close")
  End Sub
End Class
Dim f As New Fragile
Print "before"
f = Nil
Print "after"
)rb");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "before\n");
    EXPECT_EQ(ran.error, "t.rbs:3:5: uncaught IOException in Fragile.Destructor: cannot close");
}

// As the program ends, its variables are given back one after the other: a Destructor that
// runs meanwhile finds those already gone Nil, never what they held.
TEST(Destructors, RunAsTheProgramEndsFindTheVariablesGoneBeforeThemNil) {
    Ran ran = RunProgram(R"rb(Class Phoenix
  Sub Destructor()
    Print "destructor"
    keep.Append Me
  End Sub
End Class
Dim keep() As Phoenix
Dim p As New Phoenix
Print "end"
)rb");
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "end\ndestructor\n");
    EXPECT_EQ(ran.error, "t.rbs:4:5: uncaught NilObjectException in Phoenix.Destructor: keep is Nil");
}

// Each Destructor's run counts as a call: Destructors that make objects of their own class for
// ever stop at the step limit.
TEST(Destructors, CountAgainstTheStepLimit) {
    studio::language::RunOptions options;
    options.step_limit = 1000;
    Ran ran = RunProgram("Class Hydra\n  Sub Destructor()\n    Dim other As New Hydra\n  End Sub\nEnd Class\n"
                         "Dim h As New Hydra\nh = Nil\nPrint \"never\"\n",
                         options);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.error.rfind("t.rbs:3:9: stopped: the program ran more than 1000 steps", 0), 0u) << ran.error;
}

}  // namespace
