/*
 * Renders what the studio knows about registered classes as indented plain text. DescribeStudio
 * writes the host version, the log, the plug-in classes, the extensions and the look-ups in that
 * order, and hands each plug-in class to DescribeClass. The line helpers return finished text
 * ending in a newline, so callers only append. The studio is only read, and nothing is kept
 * between calls.
 */
#include "describe.h"

#include <cstdio>

namespace studio {

namespace {

// Pads to eight upper-case digits, so 0x1A2B gives 0x00001A2B; that is ten characters and a
// terminator, which fits the buffer of 16.
std::string Hex(uint32_t word) {
    if (!word) return "NULL";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

// A zero function is called out in capitals, while a zero assign or zero flags just drop their
// part. The kind changes only the label, as in "assignable shared method".
std::string MethodLine(const MethodInfo& method, const char* kind = "method") {
    std::string line = "    " + method.text + "\n      ";
    line += method.assign ? "assignable " + std::string(kind) : std::string(kind);
    line += method.function ? ", function " + Hex(method.function) : ", NO FUNCTION";
    if (method.assign) line += ", assign " + Hex(method.assign);
    if (method.flags) line += ", flags " + std::to_string(method.flags);
    return line + "\n";
}

std::string PropertyLine(const PropertyInfo& property) {
    std::string line = "    " + property.name + " as " + property.type_name + "\n      ";
    // param is shown only for a stored property, where it is the offset; the computed kinds show
    // their accessors instead.
    switch (property.kind) {
    case PropertyKind::Stored: line += "stored at offset " + std::to_string(property.param); break;
    case PropertyKind::ComputedReadOnly: line += "computed read-only, getter " + Hex(property.getter); break;
    case PropertyKind::ComputedReadWrite:
        line += "computed read-write, getter " + Hex(property.getter) + ", setter " + Hex(property.setter);
        break;
    }
    return line + "\n";
}

}  // namespace

std::string DescribeClass(const ClassInfo& info) {
    std::string out;
    out += "class " + info.name + "\n";
    out += "  definition at " + Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.address))) + ", version " +
           std::to_string(info.version) + " (" + (info.layout == Layout::Long ? "long" : "legacy") + " layout)\n";
    out += "  superclass " + info.superclass.value_or("(none)") + ", flags " + std::to_string(info.flags) + "\n";
    out += "  instance data " + std::to_string(info.instance_data_size) + " bytes at offset " +
           std::to_string(info.instance_data_offset) + "\n";
    out += "  constructor " + Hex(info.constructor) + ", destructor " + Hex(info.destructor) + "\n";
    // Appends to out by reference. The heading appears even for an empty list, as "methods (0)",
    // except for the 16-byte records, which are skipped when there are none.
    auto section = [&](const char* title, size_t count) {
        out += "  " + std::string(title) + " (" + std::to_string(count) + ")\n";
    };
    section("properties", info.properties.size());
    for (const PropertyInfo& property : info.properties) out += PropertyLine(property);
    section("methods", info.methods.size());
    for (const MethodInfo& method : info.methods) out += MethodLine(method);
    section("constants", info.constants.size());
    for (const ConstantInfo& constant : info.constants) {
        const Literal& value = constant.declaration.value;
        const char* kind = value.kind == Literal::Kind::String ? "string" : value.kind == Literal::Kind::Integer ? "integer" : "boolean";
        out += "    " + constant.text + "   (" + kind + " constant)\n";
    }
    section("shared properties", info.shared_properties.size());
    for (const PropertyInfo& property : info.shared_properties) out += PropertyLine(property);
    section("shared methods", info.shared_methods.size());
    for (const MethodInfo& method : info.shared_methods) out += MethodLine(method, "shared method");
    if (!info.extra_records.empty()) section("16-byte records", info.extra_records.size());
    return out;
}

std::string DescribeStudio(const Studio& studio) {
    std::string out;
    const HostProfile& profile = studio.profile();
    out += "host version ";
    if (profile.version) {
        char version[32];
        // At most ten significant digits with trailing zeros dropped: 2019.01 prints as it is,
        // 2019.0 as 2019.
        std::snprintf(version, sizeof version, "%.10g", *profile.version);
        out += version;
    } else {
        out += "(no REALGetRBVersion)";
    }
    out += "\n";
    // The log is walked twice: look-ups are left out here and gathered on one line at the end, so
    // they don't bury the other entries.
    for (const LogEntry& entry : studio.log())
        if (entry.kind != LogEntry::Kind::LookUp) out += FormatLogEntry(entry) + "\n";
    out += "\n";
    for (const ClassInfo* info : studio.PluginClasses()) out += DescribeClass(*info) + "\n";
    for (const ClassInfo* extension : studio.Extensions()) {
        out += "extension of " + extension->name + " (definition version " + std::to_string(extension->version) +
               ", " + (extension->layout == Layout::Long ? "long" : "legacy") + " layout)\n";
        out += "  methods (" + std::to_string(extension->methods.size()) + ")\n";
        for (const MethodInfo& method : extension->methods) out += MethodLine(method);
        out += "\n";
    }
    out += "look-ups:";
    // Names come in log order and repeat as often as they were logged; one that was not found gets
    // "(null)" straight after it.
    for (const LogEntry& entry : studio.log())
        if (entry.kind == LogEntry::Kind::LookUp) out += " " + entry.name + (entry.found ? "" : "(null)");
    out += "\n";
    return out;
}

}  // namespace studio
