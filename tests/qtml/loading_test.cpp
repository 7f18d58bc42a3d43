// The engine is missing, then wrong, then appears: the client keeps answering the missing
// engine's results and loads it as soon as it can, in the same process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "qtml/QuickTime.h"

namespace {

void ExpectEngineMissing() {
    const Rect bounds{0, 0, 4, 4};
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), qtmlUninitialized);
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(QTNewGWorld(&world, k32BGRAPixelFormat, &bounds, nullptr, nullptr, 0), qtmlUninitialized);
    EXPECT_EQ(NewHandle(16), nullptr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    EXPECT_EQ(MemError(), qtmlUninitialized);
    EXPECT_EQ(GetCTable(72), nullptr);
    EXPECT_FALSE(LockPixels(nullptr));
    EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
    ComponentInstance instance = nullptr;
    EXPECT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, kQTFileTypePNG, &instance), qtmlUninitialized);
    EXPECT_EQ(GraphicsImportDraw(nullptr), qtmlUninitialized);
    // Operations without a result do nothing: out-parameters stay as they were.
    CGrafPtr port = reinterpret_cast<CGrafPtr>(0x1234);
    GDHandle device = reinterpret_cast<GDHandle>(0x5678);
    GetGWorld(&port, &device);
    EXPECT_EQ(port, reinterpret_cast<CGrafPtr>(0x1234));
    EXPECT_EQ(device, reinterpret_cast<GDHandle>(0x5678));
    DisposeGWorld(nullptr);
    PaintRect(&bounds);
}

namespace fs = std::filesystem;

bool SetEngineVariable(const std::string& path) {
#if defined(_WIN32)
    return _wputenv_s(L"QTML_ENGINE", fs::path(path).wstring().c_str()) == 0;
#else
    return setenv("QTML_ENGINE", path.c_str(), 1) == 0;
#endif
}

// The file at `path` becomes `source`: a link where the system makes one, else a copy.
void PlaceFile(const std::string& source, const std::string& path) {
    std::error_code failed;
    fs::create_symlink(source, path, failed);
    if (failed) fs::copy_file(source, path, failed);
    ASSERT_FALSE(failed) << failed.message();
}

TEST(EngineLoading, MissingEngineAnswersQtmlUninitializedUntilItAppears) {
    const fs::path folder = fs::temp_directory_path() / ("qtml_loading_" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string path = (folder / "QuickTime.qts").string();
    ASSERT_TRUE(SetEngineVariable(path));

    {
        SCOPED_TRACE("no file");
        ExpectEngineMissing();
        ExpectEngineMissing();  // still missing: tried again, still refused
    }
    {
        SCOPED_TRACE("a file that is no library");
        std::ofstream(path) << "not a library";
        ExpectEngineMissing();
        ASSERT_TRUE(fs::remove(path));
    }
    {
        SCOPED_TRACE("a library that is no engine");
        PlaceFile(NOT_AN_ENGINE_FILE, path);
        ExpectEngineMissing();
        ASSERT_TRUE(fs::remove(path));  // let go by the client, so the file can go
    }

    // The engine's own library goes beside it, as an installation keeps them.
    PlaceFile(WQZ_FAULTS_FILE, (folder / fs::path(WQZ_FAULTS_FILE).filename()).string());
    PlaceFile(QTML_ENGINE_FILE, path);
    const Rect bounds{0, 0, 4, 4};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ((*GetGWorldPixMap(world))->pixelSize, 32);
    DisposeGWorld(world);

    // Once loaded it stays loaded, whatever happens to the file (Windows keeps a loaded file
    // from being removed).
    std::error_code ignored;
    fs::remove(path, ignored);
    Handle handle = NewHandle(4);
    EXPECT_NE(handle, nullptr);
    DisposeHandle(handle);
    fs::remove_all(folder, ignored);
}

}  // namespace
