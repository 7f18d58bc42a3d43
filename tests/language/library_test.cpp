// The library programs reach for by habit: colours, drawing on pictures, conversions and maths,
// text and its encodings, Dictionary, Date, files as text and as typed values. Each case a short
// program and what it prints, run as a desktop, a console and a web application; drawing checked
// by its pixels through the plug-in in every form the host keeps pictures in.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

using language_test::Ran;
using language_test::CaseName;
using language_test::TestName;
using language_test::RunProgram;

// One way of setting up the host that runs a program. The name serves twice: it ends the test's
// name, and it goes into the program's arguments, where it helps to tell files of side-by-side
// runs apart. It must therefore be unique and fit for a file name.
struct Profile {
    const char* name;
    studio::ApplicationKind application;
    // False by default, so a row that doesn't mention it keeps the usual row order; only
    // desktop_bottom_up sets it.
    bool bottom_up = false;
};

// The first two rows differ only in the row order of bitmaps, so a test that fails under
// desktop_bottom_up and passes under desktop points at code that assumes which row comes first in
// memory. Both suites below multiply by this table: one more row adds a run of every library case
// and two of the drawing program.
const Profile kProfiles[] = {
    {"desktop", studio::ApplicationKind::Desktop},
    {"desktop_bottom_up", studio::ApplicationKind::Desktop, true},
    {"console", studio::ApplicationKind::Console},
    {"web", studio::ApplicationKind::Web},
};

// Starts from a default HostProfile and sets just the two fields a Profile carries, so the host's
// other settings stay at their defaults in every run.
studio::HostProfile HostOf(const Profile& profile) {
    studio::HostProfile host;
    host.application = profile.application;
    host.pictures.bottom_up_bitmaps = profile.bottom_up;
    return host;
}

// One program with the exact text it must print. The same output is expected under each profile,
// so a program here must not print anything that depends on the kind of application, the system or
// the clock. Where a value does vary, as with Rnd or the current date, the program prints a
// comparison instead, such as Str(now.Year >= 2024).
struct Case {
    const char* name;
    const char* program;
    // Compared whole, so it needs the newline that each Print adds, the last one included.
    const char* output;
};

// The tuple's order, case first and profile second, is relied on in three places: the binding in
// the test body, ProfiledName and the order of the generators given to Combine. Change them
// together.
class Library : public ::testing::TestWithParam<std::tuple<Case, Profile>> {};

TEST_P(Library, PrintsWhatItShould) {
    const auto& [c, profile] = GetParam();
    // A name of its own for the files each run writes, as the runs go on side by side.
    studio::language::RunOptions options;
    // The first argument is what the program reads as Args(1), for example web_4711 for process
    // 4711. The profile's name separates the four runs of one case, the process id separates test
    // processes running at once. The case about pictures in files builds its file names from it;
    // without it one run could delete a picture another is about to open.
    options.arguments = {std::string(profile.name) + "_" + std::to_string(::getpid())};
    Ran ran = RunProgram(c.program, options, HostOf(profile));
    // An EXPECT and not an ASSERT, so the output is still compared after a bad status, and a
    // failure shows both the messages and how far the program got.
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.output);
}

// Some expected values need working out. A colour literal writes alpha last but its number holds
// alpha on top: &c11223344 has Alpha &h44, 68, while RGB(1, 2, 3, 128) prints as &h80010203. RGB
// clamps, so a red of 300 reads 255. Date parts carry over: month 13 of 2024-02-29 gives
// 2025-01-29, day 0 then gives 2024-12-31, and hour 25 moves that on to 2025-01-01 01:05:07.
// TotalSeconds counts from the start of 1904, and DayOfWeek from Sunday as 1, so Thursday
// 2024-02-29 is 5.
const Case kCases[] = {
    {"colours",
     R"rb(Dim c As Color = &cFF8000
Dim d As Color = RGB(1, 2, 3, 128)
Print Str(c.Red) + " " + Str(c.Green) + " " + Str(c.Blue) + " " + Str(c.Alpha) + " " + Str(d.Alpha)
Print Str(c) + " " + CStr(d) + " " + Str(&c11223344.Alpha) + " " + Str(RGB(300, -5, 7).Red)
Dim i As Integer = c
Dim e As Color = &h0000FF
Print Str(i) + " " + Hex(d) + " " + Str(e.Blue) + " " + Str(e = &c0000FF) + " " + Str(c <> d)
Dim palette() As Color = Array(&cFF0000, &c00FF0080)
Print Str(palette(1).Green) + " " + Str(palette(1).Alpha) + " " + Str(CType(&h80000000, Color).Alpha)
Const kSky = &c87CEEB
Select Case RGB(135, 206, 235)
Case kSky
  Print "sky " & kSky
End Select
Print c
)rb",
     "255 128 0 0 128\n&h00FF8000 &h80010203 68 255\n16744448 80010203 255 True True\n255 128 128\nsky &h0087CEEB\n&h00FF8000\n"},
    {"conversions",
     R"rb(Print CStr(5) + CStr(2.5) + CStr(True) + " " + Str(CDbl("1,234.5")) + " " + Str(CDbl(3)) + " " + Str(CLong("42.9")) + " " + Str(CLong(-7.9))
Print Str(Int(-2.5)) + " " + Str(Fix(-2.5)) + " " + Str(Int(7)) + " " + Str(Int(2.5) + 1)
Print Str(IsNumeric("1e3")) + Str(IsNumeric(" -4.5 ")) + Str(IsNumeric("&hFF")) + Str(IsNumeric("x1")) + Str(IsNumeric("1.")) + Str(IsNumeric("")) + Str(IsNumeric(3))
Dim o As Object = New MemoryBlock(4)
Dim m As MemoryBlock = CType(o, MemoryBlock)
Dim e As RuntimeException = New NilObjectException("n")
Print Str(CType(2.7, Integer)) + " " + CType(3, String) + " " + Str(m.Size) + " " + CType(e, NilObjectException).Message
Try
  Dim wrong As IOException = CType(e, IOException)
Catch x As RuntimeException
  Print x.Message
End Try
)rb",
     "52.5True 1234.5 3 42 -7\n-3 -2 7 3\nTrueTrueTrueFalseTrueFalseTrue\n2 3 4 n\n"
     "type mismatch: the Object holds a NilObjectException, not an IOException\n"},
    {"maths",
     R"rb(Print Str(Sin(0)) + " " + Str(Cos(0)) + " " + Str(Tan(0)) + " " + Format(ATan(1) * 4, "0.00000") + " " + Format(ATan2(1, -1), "0.0000")
Print Str(Exp(0)) + " " + Format(Log(Exp(2)), "0.000") + " " + Str(Pow(2, 10)) + " " + Str(Pow(4, 0.5)) + " " + Format(ASin(1) + ACos(1), "0.0000")
Print Str(Sign(-3.5)) + " " + Str(Sign(0)) + " " + Str(Sign(9)) + " " + Str(Sqrt(-1) = Sqrt(-1))
Dim low, high As Double = 0.5
For i As Integer = 1 To 200
  Dim x As Double = Rnd
  If x < low Then low = x
  If x > high Then high = x
Next
Print Str(low >= 0 And low < 0.1) + " " + Str(high < 1 And high > 0.9)
Dim r As New Random
r.Seed = 42
Dim a As Integer = r.InRange(1, 6)
Dim b As Double = r.Number
Dim g As Double = r.Gaussian
r.Seed = 42
Print Str(r.Seed) + " " + Str(r.InRange(1, 6) = a) + " " + Str(r.Number = b) + " " + Str(r.Gaussian = g) + " " + Str(a >= 1 And a <= 6)
Dim counts(2) As Integer
For i As Integer = 1 To 300
  Dim k As Integer = r.LessThan(3)
  counts(k) = counts(k) + 1
Next
Print Str(counts(0) > 60 And counts(1) > 60 And counts(2) > 60 And counts(0) + counts(1) + counts(2) = 300)
Try
  Call r.InRange(5, 1)
Catch e As OutOfBoundsException
  Print e.Message
End Try
)rb",
     "0 1 0 3.14159 2.3562\n1 2.000 1024 2 1.5708\n-1 0 1 False\nTrue True\n42 True True True True\nTrue\n"
     "InRange(5, 1) has no numbers\n"},
    {"bytes of text and encodings",
     R"rb(Print MidB("héllo", 2, 2) = "é" And LenB(MidB("héllo", 4)) = 3
Print LeftB("hello", 2) + "|" + RightB("hello", 3) + "|" + MidB("hello", 9) + "|" + LeftB("hi", 5) + "|" + RightB("hi", -1)
Print Str(InStrB("héllo", "l")) + " " + Str(InStrB(5, "hello hello", "l")) + " " + Str(InStrB("Hello", "h")) + " " + Str(InStrB("abc", ""))
Print Str(LenB(EndOfLine.Windows)) + Str(LenB(EndOfLine.Unix)) + Str(AscB(EndOfLine.Macintosh)) + " " + Str(EndOfLine = EndOfLine.Unix Or EndOfLine = EndOfLine.Windows)
Dim latin As String = ConvertEncoding("é", Encodings.WindowsLatin1)
Print Str(LenB(latin)) + " " + Str(AscB(latin)) + " " + Str(Encoding(latin) = Encodings.WindowsLatin1) + " " + Encoding(latin).InternetName
Dim bytes As String = DefineEncoding(latin, Nil)
Print Str(Encoding(bytes) Is Nil) + " " + Str(LenB(ConvertEncoding(latin, Encodings.UTF8))) + " " + Str(Encodings.UTF16.Code) + " " + Str(Encodings.UTF8.Equals(Encoding("x")))
Print Str(LenB(ConvertEncoding("ab", Encodings.UTF16))) + " " + Encodings.MacRoman.InternetName + " " + Encodings.ASCII.InternetName + " " + Encodings.UTF32.InternetName
Try
  Print ConvertEncoding("€uro", Encodings.ASCII)
Catch e As RuntimeException
  Print "refused: " + e.Message
End Try
)rb",
     "True\nhe|llo||hi|\n4 9 0 0\n2113 True\n1 233 True windows-1252\nTrue 2 256 True\n4 macintosh US-ASCII UTF-32\n"
     "refused: the text has characters that encoding 1536 cannot hold\n"},
    {"dictionaries and variants",
     R"rb(Dim d As New Dictionary
d.Value("a") = 1
d.Value("B") = "two"
d.Value(3) = 4.5
d.Value(True) = &c00FF00
Print Str(d.Count) + " " + Str(d.HasKey("A")) + " " + Str(d.HasKey(3.0)) + " " + Str(d.HasKey("3")) + " " + d.Value("b")
Dim n As Integer = d.Value("a")
Dim c As Color = d.Value(True)
Print Str(n + 1) + " " + Str(d.Value(3) * 2) + " " + Str(c.Green) + " " + Str(d.Value("a") = 1)
d.Value("A") = "replaced"
For Each k As Variant In d.Keys
  Print "key " + k
Next
Dim text As String
For Each v As Variant In d.Values
  text = text + v + ";"
Next
Print text
d.Remove "b"
Print Str(d.Count) + " " + d.Lookup("b", "gone") + " " + d.Lookup("a", "?")
Try
  Print d.Value("missing")
Catch e As KeyNotFoundException
  Print e.Message
End Try
Dim v As Variant = 7
v = v + 1
Print v
Dim o As New Dictionary
o.Value(o) = Nil
Dim got As Object = o.Value(o)
Print Str(o.HasKey(o)) + " " + Str(got Is Nil)
o.Clear
Print Str(o.Count)
o.Value("file") = GetFolderItem("examples")
Dim item As Object = GetFolderItem("tests")
Print o.Value("file").Name + " " + item.Parent.Child("README.md").Name
)rb",
     "4 True True False two\n2 9 255 True\nkey a\nkey B\nkey 3\nkey True\nreplaced;two;4.5;&h0000FF00;\n3 gone replaced\n"
     "the dictionary has no key \"missing\"\n8\nTrue True\n0\nexamples README.md\n"},
    {"dates",
     R"rb(Dim d As New Date(2024, 2, 29, 13, 5, 7)
Print d.SQLDateTime + " " + Str(d.DayOfWeek) + " " + Str(d.DayOfYear) + " " + Format(d.TotalSeconds, "0")
d.Month = 13
Print d.SQLDate + " " + Str(d.Year) + " " + Str(d.Month) + " " + Str(d.Day)
d.Day = 0
d.Hour = 25
Print d.SQLDateTime
d.TotalSeconds = 0
Print d.SQLDateTime + " " + Str(d.DayOfWeek)
d.SQLDateTime = "1999-12-31 23:59:59"
d.Second = d.Second + 1
Print d.SQLDateTime
d.SQLDate = "2000-03-01"
Print d.SQLDateTime
Dim zoned As New Date(2020, 6, 1, 12)
zoned.GMTOffset = 0
Dim before As Double = zoned.TotalSeconds
zoned.GMTOffset = 2
Print Str(zoned.Hour) + " " + Str(zoned.TotalSeconds - before) + " " + Str(zoned.GMTOffset)
Try
  d.SQLDate = "2000-13-01"
Catch e As UnsupportedFormatException
  Print e.Message
End Try
Dim now As New Date
Print Str(now.Year >= 2024) + " " + Str(now.Month >= 1 And now.Month <= 12) + " " + Str(Abs(now.GMTOffset) <= 14)
)rb",
     "2024-02-29 13:05:07 5 60 3792056707\n2025-01-29 2025 1 29\n2025-01-01 01:05:07\n1904-01-01 00:00:00 6\n"
     "2000-01-01 00:00:00\n2000-03-01 00:00:00\n14 7200 2\n'2000-13-01' is not a date as YYYY-MM-DD writes it\nTrue True True\n"},
    {"memory blocks",
     R"rb(Dim m As New MemoryBlock(4)
m.Long(0) = &h01020304
m.Size = 8
Print Str(m.Size) + " " + Hex(m.Long(0)) + " " + Str(m.Long(4))
m.Size = 2
Print Str(m.Size) + " " + Hex(m.UShort(0))
m.Size = 16
m.CString(4) = "abc"
Print m.CString(4) + " " + Str(m.Byte(7)) + " " + Str(LenB(m.CString(0))) + " " + Str(LenB(m.CString(16)))
Dim address As Ptr = m
m.Ptr(8) = m
Print Str(m.Ptr(8) = address) + " " + Str(m.Ptr(12) = Nil)
Try
  m.CString(14) = "abc"
Catch e As OutOfBoundsException
  Print e.Message
End Try
Dim w As New GWorldWQZ
Dim pixels As New MemoryBlock(4)
Call w.NewGWorldWithBuffer(1, 1, "BGRA", pixels, 4, False)
pixels.Size = 64
Dim white As New GWorldWQZ
Call white.NewGWorld(1, 1, 32)
w.DrawGWorld white, 0, 0, 1, 1, 0, 0, 1, 1
w.Close
Print Str(pixels.Size) + " " + Str(pixels.Long(0))
)rb",
     "8 1020304 0\n2 304\nabc 0 2 0\nTrue True\nbytes 14 to 17 are outside the memory block of 16 bytes\n64 0\n"},
    {"pictures in files",
     R"rb(Dim folder As FolderItem = SpecialFolder.Temporary
Dim p As New Picture(6, 4)
p.Graphics.ForeColor = &c20C040
p.Graphics.FillRect 0, 0, 6, 4
Dim names() As String = Array("png", "jpg", "tif", "bmp")
Dim formats() As String = Array(Picture.SaveAsPNG, Picture.SaveAsJPEG, Picture.SaveAsTIFF, Picture.SaveAsBMP)
For i As Integer = 0 To 3
  Dim f As FolderItem = folder.Child("language_pictures_" + Args(1) + "." + names(i))
  p.Save f, formats(i), Picture.QualityHigh
  Dim back As Picture = f.OpenAsPicture
  Dim c As Color = back.Graphics.Pixel(3, 2)
  Print names(i) + " " + Str(back.Width) + "x" + Str(back.Height) + " " + Str(Abs(c.Green - 192) < 8)
  f.Delete
Next
Dim text As FolderItem = folder.Child("language_pictures_" + Args(1) + ".txt")
Dim s As BinaryStream = BinaryStream.Create(text, True)
s.Write "not a picture"
s.Close
Print Str(text.OpenAsPicture Is Nil) + " " + Str(folder.Child("language_missing.png").OpenAsPicture Is Nil)
Try
  p = Picture.Open(text)
Catch e As IOException
  Print Str(e.ErrorNumber) + " " + Str(InStr(e.Message, "not an image") > 0)
End Try
text.Delete
Try
  p = Picture.Open(folder.Child("language_missing.png"))
Catch e As IOException
  Print Str(e.ErrorNumber) + " " + Str(InStr(e.Message, "language_missing.png") > 0)
End Try
)rb",
     "png 6x4 True\njpg 6x4 True\ntif 6x4 True\nbmp 6x4 True\nTrue True\n-2003 True\n0 True\n"},
};

// Joins the two names, so colours under web becomes colours_web. The result goes through TestName
// because googletest takes only letters, digits and underscores in a parameter's name, and case
// names such as "memory blocks" have spaces. Two cases must not end up with the same name, since
// googletest refuses duplicates within a suite.
std::string ProfiledName(const ::testing::TestParamInfo<std::tuple<Case, Profile>>& info) {
    return TestName(std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name);
}

// Every case with every profile: 8 cases times 4 profiles make 32 tests. ValuesIn takes the sizes
// from the arrays, so a new row in either needs no change here.
INSTANTIATE_TEST_SUITE_P(Programs, Library, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kProfiles)),
                         ProfiledName);

// A scene drawn with every operation, opaque and translucent, then through the plug-in: into a
// new world, into a world of the object's, back into a host picture that is drawn on again; and
// saved, opened through the engine and borrowed. The program compares every pixel itself, so
// its output is the same in every storage form and on every system; the fixed ones lie away
// from the edges of shapes, where the system's own drawing may decide otherwise.
const char* const kDrawingProgram = R"rb(Function Differ(p As Picture, w As GWorldWQZ) As Integer
  Dim data As MemoryBlock = w.Data
  Dim count As Integer
  For y As Integer = 0 To p.Height - 1
    For x As Integer = 0 To p.Width - 1
      Dim c As Color = p.RGBSurface.Pixel(x, y)
      Dim at As Integer = y * w.RowBytes + x * 4
      If data.Byte(at + 1) <> c.Red Or data.Byte(at + 2) <> c.Green Or data.Byte(at + 3) <> c.Blue Then count = count + 1
    Next
  Next
  Return count
End Function
Function WorldPixel(w As GWorldWQZ, x As Integer, y As Integer) As String
  Dim data As MemoryBlock = w.Data
  data.LittleEndian = False
  Return Hex(data.UInt32Value(y * w.RowBytes + x * 4))
End Function
Sub Scene(p As Picture)
  Dim g As Graphics = p.Graphics
  g.ForeColor = &cC0102000
  g.FillRect 2, 1, 10, 6
  g.ForeColor = &c2040E060
  g.FillOval 8, 3, 12, 9
  g.PenWidth = 2
  g.DrawLine 0, 13, 23, 0
  g.DrawRect 0, 0, 24, 14
  g.DrawOval 14, 1, 9, 6
  g.ForeColor = &c000000
  g.TextSize = 9
  g.DrawString "Wq", 3, 12
  g.Pixel(22, 12) = &c33669900
  g.ClearRect 20, 9, 2, 2
End Sub
Dim p As New Picture(24, 14)
p.HasAlphaChannel = Args(1) = "alpha"
Scene p
Dim g As Graphics = p.Graphics
Print "drawn: " + Hex(g.Pixel(11, 1)) + " " + Hex(g.Pixel(22, 12)) + " pen " + Str(g.PenWidth) + " " + Hex(g.ForeColor)
Dim w As New GWorldWQZ
Print "NewGWorldFromPicture: " + Str(w.NewGWorldFromPicture(p)) + ", " + Str(Differ(p, w)) + " differ, " + WorldPixel(w, 11, 1)
Dim canvas As New GWorldWQZ
Call canvas.NewGWorld(24, 14, 32)
canvas.DrawPicture p, 0, 0, 24, 14, False
Print "DrawPicture: " + Str(Differ(p, canvas)) + " differ"
Dim copy As Picture = w.CopyPicture
Print "CopyPicture: " + Str(copy.Width) + "x" + Str(copy.Height) + ", " + Str(Differ(copy, w)) + " differ"
copy.Graphics.ForeColor = RGB(0, 255, 0)
copy.Graphics.FillRect 0, 0, 3, 3
Dim again As New GWorldWQZ
Call again.NewGWorldFromPicture(copy)
Print "drawn on the copy: " + WorldPixel(again, 2, 2) + " " + Str(WorldPixel(again, 3, 2) = WorldPixel(w, 3, 2))
Dim file As FolderItem = SpecialFolder.Temporary.Child("language_drawing_" + Args(2) + ".png")
p.Save file, Picture.SaveAsPNG
Dim opened As Picture = Picture.Open(file)
file.Delete
Dim borrower As New GWorldWQZ
Print "NewGWorldPictureReference: " + Str(borrower.NewGWorldPictureReference(opened)) + ", " + Str(Differ(opened, borrower)) + " differ"
opened.Graphics.ForeColor = &cFF000000
opened.Graphics.FillRect 4, 2, 2, 2
Print "drawn on the opened picture: " + WorldPixel(borrower, 5, 3)
Dim blue As New Picture(2, 2)
blue.Graphics.ForeColor = &c0000FF
blue.Graphics.FillRect 0, 0, 2, 2
borrower.DrawPicture blue, 6, 6, 2, 2, False
Print "drawn into the borrowed world: " + Hex(opened.Graphics.Pixel(7, 7))
)rb";

// The bool says whether the picture drawn on has an alpha channel. Here the profile comes first in
// the tuple, the other way round from Library.
class Drawing : public ::testing::TestWithParam<std::tuple<Profile, bool>> {};

// Runs the one drawing program and expects the same text whatever the row order, application or
// alpha channel. The program counts differing pixels between a picture and a world, so 0 differ is
// the result wanted, and the few fixed pixels it prints show that the two were not merely blank
// together.
TEST_P(Drawing, ReachesThePlugInAndComesBack) {
    const auto& [profile, alpha] = GetParam();
    studio::language::RunOptions options;
    // Args(1) switches HasAlphaChannel on only when it is exactly "alpha". Args(2) goes into the
    // name of the PNG the program saves, reopens and deletes: web_alpha_4711 or web_4711 for
    // process 4711. The alpha part is needed because both runs of a profile may be going at the
    // same time.
    options.arguments = {alpha ? "alpha" : "opaque", std::string(profile.name) + (alpha ? "_alpha_" : "_") + std::to_string(::getpid())};
    Ran ran = RunProgram(kDrawingProgram, options, HostOf(profile));
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Hex of a host pixel drops leading zeros, so &h00C01020 prints C01020 and pure blue prints
    // FF; a world pixel is read with the high byte first and shows its alpha, FFC01020. Pixel (11,
    // 1) is the last column of the first row of FillRect 2, 1, 10, 6. The last two lines prove
    // shared storage: red drawn on the opened picture is read through the borrowing world at (5,
    // 3), and blue drawn into that world is read from the picture at (7, 7).
    EXPECT_EQ(ran.out,
              "drawn: C01020 336699 pen 2 0\n"
              "NewGWorldFromPicture: True, 0 differ, FFC01020\n"
              "DrawPicture: 0 differ\n"
              "CopyPicture: 24x14, 0 differ\n"
              "drawn on the copy: FF00FF00 True\n"
              "NewGWorldPictureReference: True, 0 differ\n"
              "drawn on the opened picture: FFFF0000\n"
              "drawn into the borrowed world: FF\n");
}

// Four profiles, each without and with alpha: 8 tests. Bool yields false and then true.
INSTANTIATE_TEST_SUITE_P(Forms, Drawing, ::testing::Combine(::testing::ValuesIn(kProfiles), ::testing::Bool()),
                         [](const auto& info) {
                             // No clean-up by TestName is needed here, as the profile names hold
                             // only letters and underscores. An opaque run has the bare name, such
                             // as web, and a translucent one web_alpha. A profile whose name is
                             // another's plus _alpha would clash.
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_alpha" : "");
                         });

// Text lies where DrawString puts it: ink inside the box its size gives, none outside it; the
// bold face is at least as wide.
TEST(DrawingText, InkLiesInItsBox) {
    // Counts each pixel that is not white, which works because a new picture starts out white. The
    // box allows two columns beyond the measured width, and for the y of 18 it spans rows 2 to 22.
    // Limits such as more than 40 inked pixels and a width between 20 and 60 are loose because the
    // system's font decides the exact figures. The plain width is taken before Bold is set, since
    // StringWidth measures with the current style.
    Ran ran = RunProgram(R"rb(Dim p As New Picture(80, 24)
Dim g As Graphics = p.Graphics
g.TextFont = "System"
g.TextSize = 14
g.DrawString "Hello", 4, 18
Dim inside, outside As Integer
For y As Integer = 0 To 23
  For x As Integer = 0 To 79
    If p.RGBSurface.Pixel(x, y) <> &cFFFFFF Then
      If x >= 4 And x < 4 + g.StringWidth("Hello") + 2 And y >= 2 And y <= 22 Then inside = inside + 1 Else outside = outside + 1
    End If
  Next
Next
Dim plain As Double = g.StringWidth("Hello")
g.Bold = True
Print Str(inside > 40) + " " + Str(outside) + " " + Str(plain > 20 And plain < 60) + " " + Str(g.StringWidth("Hello") >= plain) + " " + g.TextFont + " " + Str(g.TextSize) + " " + Str(g.Bold)
)rb");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The count outside the box is printed as a number and not as a comparison, so a failure tells
    // how many pixels strayed.
    EXPECT_EQ(ran.out, "True 0 True True System 14 True\n");
}

// Drawing counts the pixels it covers against the step limit, within the picture only.
TEST(DrawingLimits, CountThePixelsCovered) {
    studio::language::RunOptions options;
    // Far below the million pixels of the pictures used here, yet enough for the loop of 100
    // rounds, so only the way pixels are counted decides which program is stopped. Both runs share
    // these options.
    options.step_limit = 20000;
    // Both shapes lie wholly left of the picture. Counted by their nominal size, one rectangle of
    // 10 by 10000 would be 100000 pixels and pass the limit in the first round; clipped to the
    // picture they cover nothing, and all 100 rounds finish.
    Ran outside = RunProgram("Dim p As New Picture(1000, 1000)\nFor i As Integer = 1 To 100\n  p.Graphics.FillRect -5000, 0, 10, 10000\n"
                             "  p.Graphics.DrawLine -10, -10, -10, 5000\nNext\nPrint \"done\"\n",
                             options);
    EXPECT_EQ(outside.status, 0) << outside.err;
    EXPECT_EQ(outside.out, "done\n");
    Ran covered = RunProgram("Dim p As New Picture(1000, 1000)\nPrint \"a\"\np.Graphics.FillOval 0, 0, 1000, 1000\n", options);
    EXPECT_EQ(covered.status, 1);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the message free. The 0u keeps both sides of the comparison unsigned.
    EXPECT_EQ(covered.error.rfind("t.rbs:3:1: stopped: the program ran more than 20000 steps", 0), 0u) << covered.error;
}

// Files as lines of text and as typed values, in the temporary folder.
TEST(LibraryFiles, TextAndTypedValues) {
    studio::language::RunOptions options;
    // The process id alone is enough, as this test runs under one profile and gives its text and
    // binary files different names.
    options.arguments = {std::to_string(::getpid())};
    Ran ran = RunProgram(R"rb(Dim folder As FolderItem = SpecialFolder.Temporary
Print Str(folder.Directory) + " " + Str(SpecialFolder.CurrentWorkingDirectory.Directory)
Dim f As FolderItem = folder.Child("language_text_" + Args(1) + ".txt")
Dim out As TextOutputStream = TextOutputStream.Create(f)
out.Delimiter = EndOfLine.Unix
out.WriteLine "first"
out.Write "sec"
out.WriteLine "ond"
out.Close
out = TextOutputStream.Append(f)
out.Delimiter = EndOfLine.Windows
out.WriteLine
out.WriteLine "fourth"
out.Encoding = Encodings.WindowsLatin1
out.Write "é" + EndOfLine.Macintosh + "last"
out.Close
Dim lines As TextInputStream = TextInputStream.Open(f)
While Not lines.EOF
  Print "[" + lines.ReadLine + "]"
Wend
lines.Close
lines = TextInputStream.Open(f)
lines.Encoding = Encodings.WindowsLatin1
Dim all As String = lines.ReadAll
Print Str(LenB(all)) + " " + lines.Encoding.InternetName + " " + Str(InStrB(all, ChrB(233)))
lines.Close
Try
  Print lines.ReadLine
Catch e As IOException
  Print "closed"
End Try
f.Delete
Try
  lines = TextInputStream.Open(f)
Catch e As IOException
  Print "gone"
End Try
Dim b As FolderItem = folder.Child("language_values_" + Args(1) + ".bin")
Dim s As BinaryStream = BinaryStream.Create(b, True)
s.WriteUInt8 255
s.WriteInt8 -1
s.WriteInt16 -2
s.WriteUInt16 65535
s.LittleEndian = False
s.WriteUInt32 &h01020304
s.WriteInt32 -3
s.WriteDouble 1.5
s.WriteSingle -0.25
s.Close
s = BinaryStream.Open(b)
Print Str(s.ReadUInt8) + " " + Str(s.ReadInt8) + " " + Str(s.ReadInt16) + " " + Str(s.ReadUInt16) + " " + Hex(s.ReadUInt32) + " " + Str(s.Length) + " " + Str(s.LittleEndian)
s.LittleEndian = False
s.Position = 6
Print Hex(s.ReadUInt32) + " " + Str(s.ReadInt32) + " " + Str(s.ReadDouble) + " " + Str(s.ReadSingle) + " " + Str(s.EOF) + " " + Str(s.Position)
Try
  Call s.ReadInt16
Catch e As IOException
  Print "past the end"
End Try
s.Close
s = BinaryStream.Open(b, True)
s.Position = 1
Dim first As Integer = s.ReadUInt8
s.WriteUInt8 7
s.Write "Z"
Print Str(first) + " " + Str(s.ReadUInt8) + " " + Str(s.Position)
s.Position = 0
Dim head As String = s.Read(5)
Print Str(AscB(MidB(head, 3, 1))) + " " + MidB(head, 4, 1) + " " + Str(AscB(MidB(head, 5, 1)))
s.Close
s = BinaryStream.Create(b, True)
s.WriteInt64 -5000000000
s.LittleEndian = False
s.WriteUInt64 &hFFFFFFFFFFFFFFFE
s.Close
s = BinaryStream.Open(b)
Print CStr(s.ReadInt64) + " " + Str(s.Length)
s.LittleEndian = False
Print CStr(s.ReadUInt64)
s.Position = 15
Print Str(s.ReadUInt8)
s.Close
b.Delete
)rb",
                         options);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The first reading sets no encoding, so é arrives as the bare byte E9. The typed values take
    // 1+1+2+2+4+4+8+4 = 26 bytes. A newly opened stream is little-endian again, so the big-endian
    // &h01020304 first reads as 4030201 and, from position 6 with the order switched, as 1020304.
    // In the last file the big-endian UInt64 ends in FE, hence 254 at position 15.
    EXPECT_EQ(ran.out,
              "True True\n[first]\n[second]\n[]\n[fourth]\n[\xE9]\n[last]\n29 windows-1252 24\nclosed\ngone\n"
              "255 -1 -2 65535 4030201 26 True\n1020304 -3 1.5 -0.25 True 26\npast the end\n255 255 5\n7 Z 255\n"
              "-5000000000 16\n18446744073709551614\n254\n");
}

// A program that must fail, with how and where. Unlike Case it has no expected output.
struct Mistake {
    const char* name;
    const char* program;
    // 2 when the program is refused before it runs, as for syntax and type errors; 1 when it runs
    // and ends with an uncaught exception.
    int status;
    const char* error;  // the first line of the message
};

class LibraryMistakes : public ::testing::TestWithParam<Mistake> {};

// Compares the message in full, position and wording included, so rewording a message means
// changing its row too. The programs run without options or a chosen profile, as these mistakes
// are not tried per kind of application.
TEST_P(LibraryMistakes, AreReportedWhereTheyAre) {
    const Mistake& m = GetParam();
    Ran ran = RunProgram(m.program);
    EXPECT_EQ(ran.status, m.status) << ran.err;
    EXPECT_EQ(ran.error, m.error);
}

// Positions are line and column, both counted from 1, and point at the part to blame, not at the
// statement. In "Dim c As Color = &cFF000" the literal starts at column 18 and is reported there
// for having too few digits, while in &c00FF00x the stray x itself is reported, at column 26. A
// wrong argument is reported at the argument: Nil given to DrawPicture is at column 24 of its
// line.
const Mistake kMistakes[] = {
    {"colour of five digits", "Dim c As Color = &cFF000\n", 2,
     "t.rbs:1:18: syntax error: a colour is written &cRRGGBB or &cRRGGBBAA: 6 or 8 hexadecimal digits, not 5"},
    {"colour running into a name", "Dim c As Color = &c00FF00x\n", 2, "t.rbs:1:26: syntax error: this is not a hexadecimal digit of the colour"},
    {"colour into text", "Dim s As String = &cFF0000\n", 2, "t.rbs:1:19: error: type mismatch: the value for s must be a String, not a Color"},
    {"colour part written", "Dim c As Color\nc.Red = 3\n", 2, "t.rbs:2:3: error: Color.Red is read-only"},
    {"colour compared with a number", "Print Str(&cFF0000 = 5)\n", 2,
     "t.rbs:1:20: error: type mismatch: '=' cannot compare a Color with an Integer"},
    {"New Color", "Dim c As New Color\n", 2, "t.rbs:1:14: error: New makes objects; Color is not a class"},
    {"CType of no type", "Print Str(CType(1, 2))\n", 2, "t.rbs:1:20: error: the second argument of CType names a type, such as Integer or a class"},
    {"CType of an unknown type", "Print Str(CType(1, Intger))\n", 2, "t.rbs:1:20: error: unknown type 'Intger'"},
    {"CType across classes", "Dim w As New GWorldWQZ\nDim m As MemoryBlock = CType(w, MemoryBlock)\n", 2,
     "t.rbs:2:30: error: type mismatch: the value of CType must be a MemoryBlock, not a GWorldWQZ"},
    {"New of a stream", "Dim s As New TextInputStream\n", 2, "t.rbs:1:5: error: a TextInputStream comes from TextInputStream.Open"},
    {"pen too wide", "Dim p As New Picture(2, 2)\np.Graphics.PenWidth = -1\n", 1,
     "t.rbs:2:12: uncaught OutOfBoundsException: PenWidth is 0 to 32767, not -1"},
    {"drawing Nil", "Dim p As New Picture(2, 2)\np.Graphics.DrawPicture Nil, 0, 0\n", 1,
     "t.rbs:2:24: uncaught NilObjectException: the picture is Nil"},
    {"saving as GIF", "Dim p As New Picture(2, 2)\np.Save GetFolderItem(\"x.gif\"), \"com.compuserve.gif\"\n", 1,
     "t.rbs:2:32: uncaught UnsupportedFormatException: Picture.Save writes Picture.SaveAsPNG, SaveAsJPEG, SaveAsTIFF or SaveAsBMP, not "
     "'com.compuserve.gif'"},
    {"missing key", "Dim d As New Dictionary\nd.Remove \"k\"\n", 1, "t.rbs:2:10: uncaught KeyNotFoundException: the dictionary has no key \"k\""},
    {"two variants", "Dim a, b As Variant\nPrint a + b\n", 2,
     "t.rbs:2:9: error: type mismatch: '+' cannot take a late-bound value; put it into a variable of its type first"},
    {"member of a variant holding a number", "Dim v As Variant = 5\nPrint v.Foo\n", 1,
     "t.rbs:2:9: uncaught RuntimeException: the late-bound value is an Integer, which has no member named 'Foo'"},
    {"variant of another type", "Dim v As Variant = \"x\"\nDim n As Integer = v\n", 1,
     "t.rbs:2:20: uncaught RuntimeException: type mismatch: the late-bound value is a String, not an Integer"},
};

// The parameter is a bare Mistake and not a tuple, so CaseName names the tests from its name field
// and ProfiledName would not fit.
INSTANTIATE_TEST_SUITE_P(Checks, LibraryMistakes, ::testing::ValuesIn(kMistakes), CaseName<Mistake>);

}  // namespace
