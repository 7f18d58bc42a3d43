// Fault injection over every member: each case runs once to count the fallible calls N it
// reaches anywhere in the platform, then N times more with the k-th failing, once with only
// that call failing and once with it and every later one failing. After each run the objects
// must be in a state they may be in, the outcome must be the clean one or a failure the
// member may report, and once everything is released every live counter must be back.
#include <faults/faults.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wqz_win32.h>

#include "plugin_fixture.h"
#include "probe.h"

namespace reliability {
namespace {

using gworld_test::Bool;
using gworld_test::Int;
using studio::Object;
using studio::Value;

// How a member may answer a failure it cannot avoid.
enum class Family {
    Unfailing,    // nothing fallible besides the making of an exception: the clean outcome
    Create,       // false, Empty, Lasterror the engine's code (-108 for its memory)
    Import,       // Empty, a non-zero Lasterror other than -1
    Export,       // nil, the object as it was; OutOfMemoryException for a memory block
    Data,         // nil, Lasterror unchanged; OutOfMemoryException
    Clone,        // nil, the object as it was, Lasterror -108 (engine) or 0 (no new object)
    CloneHandle,  // 0, Lasterror -108
    Scale,        // the source's Lasterror non-zero, not -1; the target's pixels are unspecified
    Picture,      // nil, the object and Lasterror as they were
};

enum class Kind { Method, Get, Assign, Shared, Extension };

struct Scene {
    Object self;   // whose member is called (a graphics object for the extension)
    Object other;  // a source or target object, when the member takes one
    std::vector<Value> args;
    std::vector<uint8_t> memory;  // caller memory
};

struct WalkCase {
    std::string member;  // as declared
    std::string label;
    Kind kind = Kind::Method;
    Family family = Family::Unfailing;
    std::function<void(Scene&)> prepare;
    bool moves_port = false;  // the SetGWorld members leave another port current
    bool memory_form = false;
};

struct Observation {
    std::string result, exception, self, other, other_shape;
    int32_t last_error = 0;
    bool port_kept = true;
    std::string state_problem;
    uint32_t returned_world = 0;  // CloneHandle's, to dispose
};

std::string Shape(const std::string& description) { return description.substr(0, description.find(" #")); }

// An exception the run may raise instead of the clean one when making it failed: none, or the
// same one with no message, or the fallback class.
bool ExceptionMayStandIn(const std::string& clean, const std::string& faulted) {
    if (faulted == clean || faulted.empty()) return true;
    if (clean.empty()) return false;
    const std::string message = clean.substr(clean.find(": "));
    const std::string name = clean.substr(0, clean.find(": "));
    return faulted == name + ": <nil>" || faulted == "RuntimeException" + message || faulted == "RuntimeException: <nil>";
}

// Nothing, or the exception a memory block that cannot be made raises (or its stand-ins).
bool MayStandForOutOfMemory(const std::string& exception) {
    return exception.empty() || exception.rfind("OutOfMemoryException: ", 0) == 0 ||
           exception.rfind("RuntimeException: Failed to allocate", 0) == 0 || exception == "RuntimeException: <nil>";
}

// The call that failed: its layer, and whether it failed alone.
struct Injected {
    uint32_t layer = 0;
    faults::Mode mode = faults::Mode::Once;
};

// Empty when the faulted run answered as the member may; else what is wrong.
std::string Judge(const WalkCase& c, const Observation& clean, const Observation& faulted, Injected injected) {
    const bool engine_failed = injected.layer == static_cast<uint32_t>(faults::Layer::Engine);
    // A memory block the host alone could not make is reported by the exception (which can be
    // made, as nothing else fails).
    const bool block_refused_alone =
        injected.mode == faults::Mode::Once && injected.layer == static_cast<uint32_t>(faults::Layer::Host);
    const bool out_of_memory_raised = faulted.exception.rfind("OutOfMemoryException: Failed to allocate", 0) == 0;
    if (!faulted.state_problem.empty()) return "object state: " + faulted.state_problem;
    if (!faulted.port_kept && !c.moves_port) return "the current port was not restored";
    const bool same = faulted.result == clean.result && faulted.self == clean.self && faulted.other == clean.other &&
                      faulted.last_error == clean.last_error;
    if (same && ExceptionMayStandIn(clean.exception, faulted.exception)) return {};
    const bool failed = faulted.result == "nil" || faulted.result == "false" || faulted.result == "integer 0";
    const bool unchanged = faulted.self == clean.self && faulted.other == clean.other;
    auto expect = [](bool ok, const char* what) { return ok ? std::string() : std::string(what); };
    switch (c.family) {
    case Family::Unfailing: return "differs from the clean run";
    case Family::Create:
        if (!faulted.exception.empty()) return "raised " + faulted.exception;
        if (faulted.result != "false" && faulted.result != "nil") return "reported success: " + faulted.result;
        if (faulted.self.rfind("Empty", 0) != 0) return "not Empty after a failed creation";
        if (faulted.last_error == 0 || faulted.last_error == -1) return "Lasterror " + std::to_string(faulted.last_error);
        return expect(!engine_failed || faulted.last_error == memFullErr, "engine memory failure not reported as -108");
    case Family::Import:
        if (!faulted.exception.empty()) return "raised " + faulted.exception;
        if (faulted.self.rfind("Empty", 0) != 0) return "not Empty after a failed import";
        return expect(faulted.last_error != 0 && faulted.last_error != -1, "Lasterror 0 or -1 after a failed import");
    case Family::Export:
        if (!MayStandForOutOfMemory(faulted.exception) || (!faulted.exception.empty() && !c.memory_form))
            return "raised " + faulted.exception;
        if (c.memory_form && block_refused_alone && !out_of_memory_raised) return "no OutOfMemoryException";
        return expect(faulted.result == "nil" && unchanged, "not nil, or the object changed");
    case Family::Data:
        if (!MayStandForOutOfMemory(faulted.exception)) return "raised " + faulted.exception;
        if (block_refused_alone && !out_of_memory_raised) return "no OutOfMemoryException";
        return expect(faulted.result == "nil" && unchanged && faulted.last_error == clean.last_error,
                      "not nil, the object changed or Lasterror changed");
    case Family::Clone:
        if (!faulted.exception.empty()) return "raised " + faulted.exception;
        return expect(failed && unchanged && faulted.last_error == (engine_failed ? memFullErr : 0),
                      "not nil with Lasterror -108 (engine) or 0 (no object), or the object changed");
    case Family::CloneHandle:
        return expect(failed && unchanged && faulted.last_error == memFullErr && faulted.exception.empty(),
                      "not 0 with Lasterror -108");
    case Family::Picture:
        if (!faulted.exception.empty()) return "raised " + faulted.exception;
        return expect(faulted.result == "nil" && unchanged && faulted.last_error == clean.last_error,
                      "not nil, or the object or Lasterror changed");
    case Family::Scale:
        if (!faulted.exception.empty()) return "raised " + faulted.exception;
        return expect(faulted.self == clean.self && faulted.other_shape == clean.other_shape &&
                          faulted.last_error != 0 && faulted.last_error != -1,
                      "Lasterror 0 or -1, or an object's world changed");
    }
    return "unknown family";
}

struct Profile {
    const char* name;
    double version;
    studio::ApplicationKind application;
    bool alpha;  // pictures the host makes have an alpha channel
};

// By name: printed as bytes, the record's padding would be read uninitialised.
void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

class Walk : public gworld_test::PluginTest, public ::testing::WithParamInterface<Profile> {
protected:
    Walk() : PluginTest(HostFor(GetParam())) {}
    static studio::HostProfile HostFor(const Profile& profile) {
        studio::HostProfile host;
        host.version = profile.version;
        host.application = profile.application;
        host.pictures.new_pictures_have_alpha = profile.alpha;
        return host;
    }

    Value Str(const std::string& bytes) { return Value(host_.MakeString(bytes)); }
    Value Block(const std::string& bytes) {
        Object block = host_.NewMemoryBlock(static_cast<int32_t>(bytes.size())).value();
        if (!bytes.empty()) std::memcpy(host_.MemoryBlockBytes(block).data(), bytes.data(), bytes.size());
        return Value(block);
    }
    Object Formatted(int32_t width, int32_t height, const std::string& format) {
        Object object = New();
        EXPECT_TRUE(Call(object, "NewGWorld", {Int(width), Int(height), Str(format), Bool(true)}).AsBoolean()) << format;
        return object;
    }
    std::vector<std::string> PixelFormats() {
        std::vector<std::string> formats;
        for (const studio::ConstantInfo& constant : host_.FindClass("GWorldWQZ")->constants)
            formats.push_back(constant.declaration.value.text);
        return formats;
    }
    // A picture of the storage with a pattern in it, so that drawing it shows.
    Object Picture(studio::PictureStorage storage) {
        Object picture = host_.NewPicture(9, 5, 32, storage).value();
        studio::PictureImage image{9, 5, {}};
        for (int i = 0; i < 45; ++i) image.argb.push_back(0xFF000000u | static_cast<uint32_t>(i * 0x050301));
        EXPECT_TRUE(host_.WritePicture(picture, image).ok());
        return picture;
    }

    // The encoded bytes of a small 32-bit world, made once per member through the member itself.
    std::string Encoded(const std::string& member) {
        if (auto it = encoded_.find(member); it != encoded_.end()) return it->second;
        Object source = WithWorld(13, 7, 32);
        const std::string name = member.substr(0, member.find("Memory"));
        return encoded_[member] = Call(source, name).AsString().bytes();
    }

    studio::Result<studio::Outcome> Run(const WalkCase& c, Scene& scene) {
        switch (c.kind) {
        case Kind::Method:
        case Kind::Extension: return host_.Call(scene.self, c.member, scene.args);
        case Kind::Get: return host_.Get(scene.self, c.member);
        case Kind::Assign: return host_.Assign(scene.self, c.member, scene.args.empty() ? Value() : scene.args[0]);
        case Kind::Shared: return host_.CallShared("GWorldWQZ", c.member, scene.args);
        }
        return studio::Fail("unknown kind");
    }

    // One run: fresh objects, the call with the switch armed as given, what came of it, then
    // everything released and the counters compared.
    Observation RunOnce(const WalkCase& c, int64_t nth, faults::Mode mode, faults::Counts* counts) {
        const Live before = ReadLive(host_);
        const auto port = reliability::CurrentPort();
        Observation seen;
        {
            Scene scene;
            c.prepare(scene);
            faults::Arm(nth, faults::kAllLayers, mode);
            studio::Result<studio::Outcome> outcome = Run(c, scene);
            *counts = faults::GetCounts();
            faults::Disarm();
            EXPECT_TRUE(outcome.ok()) << outcome.error();
            if (outcome.ok()) {
                const studio::Outcome& result = outcome.value();
                seen.result = DescribeValue(result.value);
                seen.exception = DescribeException(result.exception);
                if (c.family == Family::CloneHandle && result.value.kind() == Value::Kind::Integer &&
                    result.value.AsInteger() != 0) {
                    seen.returned_world = static_cast<uint32_t>(result.value.AsInteger());
                    seen.result = "world " + DescribeWorld(AsWorld(seen.returned_world));
                }
                if (result.value.kind() == Value::Kind::Object && result.value.AsObject().class_name() == "GWorldWQZ")
                    seen.state_problem = StateProblem(result.value.AsObject());
            }
            seen.port_kept = reliability::CurrentPort() == port;
            SetGWorld(port.first, port.second);
            if (c.kind != Kind::Extension && scene.self) {
                seen.self = DescribeObject(scene.self);
                seen.last_error = ReadRecord(scene.self).last_error;
                if (seen.state_problem.empty()) seen.state_problem = StateProblem(scene.self);
            }
            seen.other = DescribeObject(scene.other);
            seen.other_shape = Shape(seen.other);
            if (seen.state_problem.empty()) seen.state_problem = StateProblem(scene.other);
            if (seen.returned_world) DisposeGWorld(AsWorld(seen.returned_world));
        }
        const std::string left = ReadLive(host_).Difference(before);
        if (!left.empty()) seen.state_problem += "left behind: " + left;
        return seen;
    }

    // Counts N, then fails each call in turn, alone and with every later one; the points injected.
    int64_t WalkOne(const WalkCase& c) {
        SCOPED_TRACE(c.member + " " + c.label);
        faults::Counts counts{};
        const Observation clean = RunOnce(c, 0, faults::Mode::Once, &counts);
        EXPECT_EQ(clean.state_problem, "") << "without faults";
        EXPECT_TRUE(clean.port_kept || c.moves_port) << "without faults";
        const int64_t total = counts.watched;
        int64_t points = 0;
        for (faults::Mode mode : {faults::Mode::Once, faults::Mode::Persistent})
            for (int64_t k = 1; k <= total; ++k) {
                const Observation faulted = RunOnce(c, k, mode, &counts);
                const std::string verdict = Judge(c, clean, faulted, Injected{counts.first_failed, mode});
                EXPECT_EQ(verdict, "") << "call " << k << " of " << total
                                       << (mode == faults::Mode::Once ? " failing" : " and every later one failing")
                                       << "\n  clean:   " << clean.result << " | " << clean.exception << " | "
                                       << clean.self << " | Lasterror " << clean.last_error
                                       << "\n  faulted: " << faulted.result << " | " << faulted.exception << " | "
                                       << faulted.self << " | Lasterror " << faulted.last_error;
                ++points;
            }
        return points;
    }

    std::vector<WalkCase> Cases();

    std::map<std::string, std::string> encoded_;
};

// Every member of both definitions with representative arguments.
std::vector<WalkCase> Walk::Cases() {
    std::vector<WalkCase> cases;
    auto add = [&cases](std::string member, std::string label, Kind kind, Family family,
                        std::function<void(Scene&)> prepare) {
        cases.push_back(WalkCase{std::move(member), std::move(label), kind, family, std::move(prepare)});
        return &cases.back();
    };
    struct Source {
        const char* label;
        int32_t depth;       // 0: by pixel format
        const char* format;
    };
    const Source sources[] = {{"32-bit", 32, ""}, {"8-bit", 8, ""}, {"2-bit gray", 1, ""}, {"2vuy", 0, "2vuy"},
                              {"empty", -1, ""}};
    auto make = [this](const Source& source) {
        if (source.depth < 0) return New();
        return source.depth ? WithWorld(13, 7, source.depth) : Formatted(13, 7, source.format);
    };

    // Creation by depth, gray, by pixel format, over caller memory.
    for (const char* method : {"NewGWorld", "NewGWorldGray"}) {
        for (int32_t depth : {1, 2, 4, 8, 16, 24, 32, 3})
            add(method, "depth " + std::to_string(depth), Kind::Method, Family::Create, [this, depth](Scene& s) {
                s.self = WithWorld(3, 3, 32);
                s.args = {Int(11), Int(6), Int(depth), Bool(true)};
            });
        add(method, "width 0", Kind::Method, Family::Create, [this](Scene& s) {
            s.self = WithWorld(3, 3, 32);
            s.args = {Int(0), Int(6), Int(32)};
        });
    }
    for (const std::string& format : PixelFormats()) {
        add("NewGWorld", "format " + format, Kind::Method, Family::Create, [this, format](Scene& s) {
            s.self = New();
            s.args = {Int(11), Int(6), Str(format), Bool(true)};
        });
        add("NewGWorldWithBuffer", "format " + format, Kind::Method, Family::Create, [this, format](Scene& s) {
            s.self = New();
            s.memory.assign(11 * 16 * 6, 0x5A);
            s.args = {Int(11), Int(6), Str(format), Value::Pointer(s.memory.data()), Int(11 * 16), Bool(true)};
        });
    }
    // Geometry and pixel properties, on a world and on an empty object.
    for (const char* property : {"Width", "Height", "Left", "Top", "Right", "Bottom", "PixelDepth", "RowBytes",
                                 "Handle", "Release", "Lasterror", "Quality"})
        for (const Source& source : {sources[0], sources[4]})
            add(property, source.label, Kind::Get, Family::Unfailing, [make, source](Scene& s) { s.self = make(source); });

    for (const Source& source : sources) {
        add("Data", source.label, Kind::Method, Family::Data, [make, source](Scene& s) { s.self = make(source); });
        add("DataPtr", source.label, Kind::Method, Family::Unfailing, [make, source](Scene& s) { s.self = make(source); });
        for (bool swap : {false, true})
            add("CopyToMemory", std::string(source.label) + (swap ? " swapped" : ""), Kind::Method, Family::Unfailing,
                [make, source, swap](Scene& s) {
                    s.self = make(source);
                    s.memory.assign(64 * 8, 0);
                    s.args = {Value::Pointer(s.memory.data()), Int(4), Int(60), Bool(swap)};
                });
        add("Clone", source.label, Kind::Method, Family::Clone, [make, source](Scene& s) { s.self = make(source); });
        add("CloneHandle", source.label, Kind::Method, Family::CloneHandle,
            [make, source](Scene& s) { s.self = make(source); });
        add("SetGWorld", source.label, Kind::Method, Family::Unfailing, [make, source](Scene& s) {
               s.self = make(source);
           })->moves_port = true;
        add("Close", source.label, Kind::Method, Family::Unfailing, [make, source](Scene& s) { s.self = make(source); });
        add("DrawGWorld", std::string("from ") + source.label, Kind::Method, Family::Unfailing, [this, make, source](Scene& s) {
            s.self = WithWorld(20, 9, 32);
            s.other = make(source);
            s.args = {Value(s.other), Int(1), Int(1), Int(8), Int(5), Int(2), Int(0), Int(16), Int(9)};
        });
        for (int32_t quality : {0x100, 0x200, 0x300})
            add("Scale", std::string("from ") + source.label + " at " + std::to_string(quality), Kind::Method,
                Family::Scale, [this, make, source, quality](Scene& s) {
                    s.self = make(source);
                    s.other = WithWorld(29, 5, 32);
                    s.args = {Value(s.other), Int(quality)};
                });
        add("DrawIntoGraphics", std::string(source.label) + " nine arguments", Kind::Method, Family::Unfailing,
            [this, make, source](Scene& s) {
                s.self = make(source);
                s.args = {Value(host_.NewInstance("graphics").value())};
                for (int i = 0; i < 8; ++i) s.args.push_back(Int(i));
            });
        add("DrawIntoGraphics", std::string(source.label) + " one argument", Kind::Method, Family::Unfailing,
            [this, make, source](Scene& s) {
                s.self = make(source);
                s.args = {Value(host_.NewInstance("graphics").value())};
            });
    }
    add("DrawGWorld", "nil source", Kind::Method, Family::Unfailing, [this](Scene& s) {
        s.self = WithWorld(5, 5, 32);
        s.args = {Value(), Int(0), Int(0), Int(5), Int(5), Int(0), Int(0), Int(5), Int(5)};
    });
    add("Scale", "into an empty object", Kind::Method, Family::Unfailing, [this](Scene& s) {
        s.self = WithWorld(5, 5, 32);
        s.other = New();
        s.args = {Value(s.other), Int(0x300)};
    });
    add("Scale", "nil target", Kind::Method, Family::Unfailing, [this](Scene& s) {
        s.self = WithWorld(5, 5, 32);
        s.args = {Value(), Int(0x300)};
    });
    add("DrawIntoGraphics", "nil graphics", Kind::Method, Family::Unfailing, [this](Scene& s) {
        s.self = WithWorld(5, 5, 32);
        s.args = {Value()};
    });

    // The eight image-data members: export from worlds of several formats, import of valid,
    // undecodable, empty and nil data.
    for (const char* format : {"JPEG", "TIFF", "PNG", "BMP"})
        for (const char* form : {"data", "dataMemory"}) {
            const std::string member = std::string(format) + form;
            const bool memory = std::string(form) == "dataMemory";
            for (const Source& source : sources)
                add(member, std::string("export from ") + source.label, Kind::Method, Family::Export,
                    [make, source](Scene& s) { s.self = make(source); })->memory_form = memory;
            const std::string bytes = Encoded(member);
            for (const auto& [label, data] : std::vector<std::pair<std::string, std::string>>{
                     {"import", bytes}, {"import of other bytes", "not an image"}, {"import of no bytes", ""}})
                add(member, label, Kind::Assign, Family::Import, [this, data, memory](Scene& s) {
                    s.self = WithWorld(3, 3, 32);
                    s.args = {memory ? Block(data) : Str(data)};
                });
            add(member, "import of nil", Kind::Assign, Family::Import, [this](Scene& s) { s.self = WithWorld(3, 3, 32); });
        }

    // Copies, scaling and export from a world of every pixel format.
    for (const std::string& format : PixelFormats()) {
        auto prepare = [this, format](Scene& s) { s.self = Formatted(13, 7, format); };
        add("Clone", "from " + format, Kind::Method, Family::Clone, prepare);
        add("CloneHandle", "from " + format, Kind::Method, Family::CloneHandle, prepare);
        for (const char* member : {"JPEGdata", "TIFFdata", "PNGdata", "BMPdata"})
            add(member, "export from " + format, Kind::Method, Family::Export, prepare);
        add("Scale", "from " + format, Kind::Method, Family::Scale, [this, format](Scene& s) {
            s.self = Formatted(13, 7, format);
            s.other = WithWorld(29, 5, 32);
            s.args = {Value(s.other), Int(0x300)};
        });
    }

    // Pictures: a world into a new picture in the host's storage form, and pictures of every
    // storage form borrowed, copied into a new world and drawn into one.
    for (const Source& source : sources)
        add("CopyPicture", std::string("of ") + source.label, Kind::Method, Family::Picture,
            [make, source](Scene& s) { s.self = make(source); });
    const std::pair<const char*, std::optional<studio::PictureStorage>> pictures[] = {
        {"a bitmap", studio::PictureStorage::Bitmap},   {"a GDI+ bitmap", studio::PictureStorage::GdiPlusBitmap},
        {"host rows", studio::PictureStorage::HostRows}, {"a QuickTime world", studio::PictureStorage::QuickTimeWorld},
        {"nil", std::nullopt}};
    for (const auto& [label, storage] : pictures) {
        auto picture = [this, storage = storage] { return storage ? Value(Picture(*storage)) : Value(); };
        add("NewGWorldPictureReference", label, Kind::Method, Family::Unfailing, [this, picture](Scene& s) {
            s.self = WithWorld(3, 3, 32);
            s.args = {picture()};
        });
        add("NewGWorldFromPicture", label, Kind::Method, Family::Create, [this, picture](Scene& s) {
            s.self = WithWorld(3, 3, 32);
            s.args = {picture()};
        });
        for (bool transparent : {false, true})
            add("DrawPicture", std::string(label) + (transparent ? " transparent" : ""), Kind::Method,
                Family::Unfailing, [this, picture, transparent](Scene& s) {
                    s.self = WithWorld(20, 9, 32);
                    s.args = {picture(), Int(2), Int(1), Int(12), Int(6), Bool(transparent)};
                });
    }

    // Shared methods and the graphics extension.
    add("SetGWorld", "shared, the screen", Kind::Shared, Family::Unfailing, [](Scene& s) {
           const auto port = reliability::CurrentPort();
           s.args = {Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(port.first))),
                     Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(port.second)))};
       })->moves_port = true;
    add("GetGWorld", "shared", Kind::Shared, Family::Unfailing, [](Scene& s) { s.args = {Int(7), Int(9)}; });
    add("DrawGWorldHandleWQZ", "on graphics", Kind::Extension, Family::Unfailing, [this](Scene& s) {
        s.self = host_.NewInstance("graphics").value();
        for (int i = 0; i < 9; ++i) s.args.push_back(Int(i));
    });
    return cases;
}

// Members whose function word is null are not built yet; the studio refuses to call them.
std::vector<std::string> BuiltMembers(const studio::Studio& host) {
    std::vector<std::string> names;
    for (const studio::ClassInfo* klass : host.PluginClasses()) {
        for (const studio::PropertyInfo& property : klass->properties) names.push_back(property.name);
        for (const studio::MethodInfo& method : klass->methods)
            if (method.function) names.push_back(method.declaration.name);
        for (const studio::MethodInfo& method : klass->shared_methods)
            if (method.function) names.push_back(method.declaration.name);
    }
    for (const studio::ClassInfo* extension : host.Extensions())
        for (const studio::MethodInfo& method : extension->methods)
            if (method.function) names.push_back(method.declaration.name);
    return names;
}

TEST_P(Walk, EveryMemberFailsCleanlyAtEveryFallibleCall) {
    std::vector<WalkCase> cases = Cases();
    std::map<std::string, int64_t> points;
    for (const WalkCase& c : cases) points[c.member] += WalkOne(c);
    // Nothing declared is left out of the walk.
    for (const std::string& name : BuiltMembers(host_)) EXPECT_TRUE(points.count(name)) << name << " is not walked";
    int64_t total = 0;
    std::printf("[ walk ] %s host: points injected per member (each fallible call failing alone, then with all later ones)\n",
                GetParam().name);
    for (const auto& [member, count] : points) {
        std::printf("[ walk ]   %-26s %6lld\n", member.c_str(), static_cast<long long>(count));
        total += count;
    }
    std::printf("[ walk ] %s host: %zu cases, %lld points injected\n", GetParam().name, cases.size(),
                static_cast<long long>(total));
    ExpectNothingLeft();
}

// The first picture of a process also loads GDI+ and asks for the Windows version, which the
// plug-in remembers for good: each of those calls fails in turn in a process of its own (a fresh
// copy of the plug-in), and a second copy afterwards must still end cleanly.
TEST(FirstPicture, EveryFallibleCallOfTheFirstCopyFailsCleanly) {
    const Profile profiles[] = {{"Desktop2013", 2013.03, studio::ApplicationKind::Desktop, false},
                                {"DesktopWithAlpha", 2013.03, studio::ApplicationKind::Desktop, true},
                                {"Console", 2013.03, studio::ApplicationKind::Console, false}};
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(profile.name);
        studio::HostProfile host_profile;
        host_profile.application = profile.application;
        host_profile.pictures.new_pictures_have_alpha = profile.alpha;
        // One process: the object, then the first and a second CopyPicture; what each gave.
        auto run = [&host_profile](int64_t nth, faults::Mode mode, faults::Counts* counts) {
            studio::Studio host(host_profile);
            EXPECT_TRUE(host.Load(WQZ_PLUGIN_FILE).ok());
            std::vector<std::string> seen;
            {
                Object object = host.NewInstance("GWorldWQZ").value();
                EXPECT_TRUE(host.Call(object, "NewGWorld", {Int(6), Int(4), Int(32), Bool(true)}).value().value.AsBoolean());
                faults::Arm(nth, faults::kAllLayers, mode);
                seen.push_back(DescribeValue(host.Call(object, "CopyPicture").value().value));
                *counts = faults::GetCounts();
                faults::Disarm();
                seen.push_back(DescribeValue(host.Call(object, "CopyPicture").value().value));
            }
            EXPECT_TRUE(host.Live().empty()) << host.Live().ToString();
            return seen;
        };
        faults::Counts counts{};
        const std::vector<std::string> clean = run(0, faults::Mode::Once, &counts);
        const int64_t total = counts.watched;
        for (faults::Mode mode : {faults::Mode::Once, faults::Mode::Persistent})
            for (int64_t k = 1; k <= total; ++k) {
                const std::vector<std::string> faulted = run(k, mode, &counts);
                EXPECT_TRUE(faulted[0] == clean[0] || faulted[0] == "nil") << "call " << k << ": " << faulted[0];
                EXPECT_TRUE(faulted[1] == clean[1] || faulted[1] == "nil") << "call " << k << ": " << faulted[1];
            }
        std::printf("[ walk ] %s host: first CopyPicture of a process, %lld points injected\n", profile.name,
                    static_cast<long long>(2 * total));
        EXPECT_EQ(win32::GetGlobalHeapStats().live_blocks, 0);
    }
}

// Pictures the host makes are bitmaps, GDI+ bitmaps or host rows by the kind of application; the
// old host takes older paths for strings and picture locks.
INSTANTIATE_TEST_SUITE_P(Hosts, Walk,
                         ::testing::Values(Profile{"Desktop2013", 2013.03, studio::ApplicationKind::Desktop, false},
                                           Profile{"DesktopWithAlpha", 2013.03, studio::ApplicationKind::Desktop, true},
                                           Profile{"Console", 2013.03, studio::ApplicationKind::Console, false},
                                           Profile{"Desktop2011", 2011.0, studio::ApplicationKind::Desktop, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
