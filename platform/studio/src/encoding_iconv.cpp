/*
 * Converts text between encodings with iconv. ConvertText first settles plain copies and unknown
 * encodings, then opens a Converter, which closes its handle on every way out, and loops until no
 * input is left. A failure gives nullopt, never partial text.
 */
#include <iconv.h>

#include <cerrno>

#include "studio/encoding.h"

namespace studio {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

}  // namespace

std::optional<std::string> ConvertText(std::string_view bytes, uint32_t from, uint32_t to) {
    if (to == kEncodingNone) return std::string(bytes);
    const char* from_name = IconvName(from);
    const char* to_name = IconvName(to);
    if (!from_name || !to_name) return std::nullopt;
    if (from == to) return std::string(bytes);
    Converter converter(to_name, from_name);
    if (!converter.ok()) return std::nullopt;

    std::string output;
    // Room for ASCII growing to UTF-32: 3 bytes in get 28, of which 12 are used.
    output.resize(bytes.size() * 4 + 16);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    size_t written = 0;
    while (in_left > 0) {
        char* out = output.data() + written;
        size_t out_left = output.size() - written;
        size_t result = iconv(converter.get(), &in, &in_left, &out, &out_left);
        written = output.size() - out_left;
        if (result == static_cast<size_t>(-1)) {
            if (errno != E2BIG) return std::nullopt;  // invalid, unmappable or truncated input
            // iconv has already moved in and in_left past what it converted, so the next round
            // carries on from there into the larger buffer.
            output.resize(output.size() * 2);
            continue;
        }
        // iconv counts a lossy (irreversible) conversion as done; the host does not.
        if (result > 0) return std::nullopt;
    }
    output.resize(written);
    return output;
}

}  // namespace studio
