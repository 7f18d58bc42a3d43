// libFuzzer target for the stand-in host's reading of member declarations and constants: any
// text is refused with a message or parsed, and what parses formats and parses back the same.
#include <studio/declaration.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const studio::TypeNames& types : {studio::TypeNames::Builtin(), studio::TypeNames::Any()}) {
        studio::Result<studio::Declaration> declaration = studio::ParseDeclaration(text, types);
        if (!declaration.ok()) continue;
        const std::string formatted = studio::FormatDeclaration(*declaration);
        studio::Result<studio::Declaration> again = studio::ParseDeclaration(formatted, types);
        if (!again.ok() || studio::FormatDeclaration(*again) != formatted) std::abort();
    }
    (void)studio::ParseConstant(text);
    return 0;
}
