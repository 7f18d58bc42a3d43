// The engine is missing, then wrong, then appears: the client keeps answering the missing
// engine's results and loads it as soon as it can, in the same process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

TEST(EngineLoading, MissingEngineAnswersQtmlUninitializedUntilItAppears) {
    char folder_template[] = "/tmp/qtml_loading_XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string path = folder + "/QuickTime.qts";
    ASSERT_EQ(setenv("QTML_ENGINE", path.c_str(), 1), 0);

    {
        SCOPED_TRACE("no file");
        ExpectEngineMissing();
        ExpectEngineMissing();  // still missing: tried again, still refused
    }
    {
        SCOPED_TRACE("a file that is no library");
        std::ofstream(path) << "not a library";
        ExpectEngineMissing();
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    {
        SCOPED_TRACE("a library that is no engine");
        ASSERT_EQ(symlink(NOT_AN_ENGINE_FILE, path.c_str()), 0);
        ExpectEngineMissing();
        ASSERT_EQ(unlink(path.c_str()), 0);
    }

    ASSERT_EQ(symlink(QTML_ENGINE_FILE, path.c_str()), 0);
    const Rect bounds{0, 0, 4, 4};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ((*GetGWorldPixMap(world))->pixelSize, 32);
    DisposeGWorld(world);

    // Once loaded it stays loaded, whatever happens to the file.
    ASSERT_EQ(unlink(path.c_str()), 0);
    Handle handle = NewHandle(4);
    EXPECT_NE(handle, nullptr);
    DisposeHandle(handle);
    rmdir(folder.c_str());
}

}  // namespace
