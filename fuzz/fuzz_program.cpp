// libFuzzer target for the host language's parser and binder: any text either parses and binds
// or is refused with a message that points into it; nothing crashes, hangs or runs out of stack.
#include <studio/language.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "language/binder.h"
#include "text.h"

namespace {

std::string Known(std::string_view name) {
    for (const char* known : {"GWorldWQZ", "MemoryBlock", "Picture", "graphics", "RuntimeException", "NilObjectException",
                              "FolderItem", "BinaryStream", "Bitwise"})
        if (studio::EqualNoCase(known, name)) return known;
    return "";
}

void CheckPlace(const studio::language::Diagnostic& error, std::string_view text) {
    // Lines end as the language ends them: \n, \r\n or a lone \r.
    size_t lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    if (error.at.line < 1 || static_cast<size_t>(error.at.line) > lines + 1 || error.at.column < 1) std::abort();
    if (error.message.empty() || error.ToString().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    studio::language::Parsed parsed = studio::language::Parse("fuzz.rbs", text);
    if (!parsed.program) {
        if (!parsed.error) std::abort();
        CheckPlace(*parsed.error, text);
        return 0;
    }
    if (std::optional<studio::language::Diagnostic> unbound = studio::language::Bind(parsed.program->syntax(), Known))
        CheckPlace(*unbound, text);
    return 0;
}
