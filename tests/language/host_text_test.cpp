// Text between a program and the plug-in: a string a member returns is the program's value, and
// goes back to a member as the same host string; the program's own text becomes a host string
// once, however often it is handed over; what is read from a file and written to one is not
// copied on the way.
#include <filesystem>
#include <fstream>

#include "entry_helpers.h"
#include "language/values.h"
#include "run_program.h"

namespace {

using namespace studio;

// Runs the program; each line it prints is followed by how many host strings were made before it.
std::string WithStringsMade(const std::string& program, std::vector<std::string> arguments = {}) {
    Studio host;
    EXPECT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
    std::string out;
    const uint64_t before = host.StringsMade();
    language::RunOptions options;
    options.arguments = std::move(arguments);
    options.out = [&](std::string_view line) {
        const std::string made = std::to_string(host.StringsMade() - before);
        out += std::string(line.substr(0, line.size() - 1)) + " [" + made + "]\n";
    };
    options.err = [&](std::string_view text) { out += text; };
    language::RunOutcome outcome = language::RunText(host, "t.rbs", program, options);
    EXPECT_EQ(outcome.status, language::ExitStatus::Finished) << out;
    EXPECT_TRUE(host.Live().empty()) << host.Live().ToString();
    return out;
}

TEST(HostText, HandedOnNotCopied) {
    EXPECT_EQ(WithStringsMade(R"rb(Dim w As New GWorldWQZ
Call w.NewGWorld(40, 30, 32)
Dim s As String = w.PNGdata
Print "exported"
For i As Integer = 1 To 5
  w.PNGdata = s
Next
Dim t As String = s
w.PNGdata = t
Print Str(w.Width) + " " + Str(w.Height) + " " + Str(w.Lasterror) + " " + Str(LenB(s) > 0)
Dim format As String = "BGRA"
For i As Integer = 1 To 5
  Call w.NewGWorld(4, 4, format)
  Call w.NewGWorld(4, 4, "RGBA")
Next
Print Str(w.Width) + " " + Str(w.Lasterror)
Dim joined As String = Left(format, 3) + "A"
Call w.NewGWorld(8, 4, joined)
Call w.NewGWorld(8, 4, joined)
Print "joined " + Str(w.Width)
)rb"),
              "exported [1]\n"
              "40 30 0 True [1]\n"
              "4 0 [3]\n"
              "joined 8 [4]\n");
}

TEST(HostText, ReadAndWrittenWhereTheBytesLie) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("host_text_test_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    EXPECT_EQ(WithStringsMade(R"rb(Dim w As New GWorldWQZ
Call w.NewGWorld(20, 10, 32)
Dim out As BinaryStream = BinaryStream.Create(GetFolderItem(Args(1)).Child("w.bmp"), True)
out.Write w.BMPdata
out.Close
Dim back As BinaryStream = BinaryStream.Open(GetFolderItem(Args(1)).Child("w.bmp"))
Dim data As String = back.Read(back.Length)
back.Close
Print Str(LenB(data)) + " " + Str(AscB(data))
Dim v As New GWorldWQZ
v.BMPdata = data
Print Str(v.Width) + " " + Str(v.Height) + " " + Str(v.Lasterror)
)rb",
                              {folder.string()}),
              "654 66 [2]\n"
              "20 10 0 [2]\n");
    fs::remove_all(folder);
}

// A host string whose encoding the host changed since is not the program's text any more.
TEST(HostText, AStringRetaggedSinceIsMadeAnew) {
    Studio host;
    studio_test::Entries entries(host);
    language::Managed* text = language::MakeText("caf\xC3\xA9", kEncodingUTF8);
    String first = language::HostStringOf(host, text);
    ASSERT_TRUE(first);
    EXPECT_EQ(language::HostStringOf(host, text).get(), first.get());
    EXPECT_EQ(language::ViewOf(text).bytes.data(), Studio::StringView(first).data()) << "the text lies in the string";
    entries.SetEncoding(first.get(), kEncodingMacRoman);
    String second = language::HostStringOf(host, text);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second.bytes(), "caf\xC3\xA9");
    EXPECT_EQ(second.encoding(), kEncodingUTF8);
    language::Release(text);
}

}  // namespace
