/*
 * Makes, shares and frees the counted values of a running program, and turns numbers into text and
 * text into numbers. Functions that return a Managed pointer hand the caller one reference, or
 * null for empty UTF-8 text or a nil object. A text's bytes can move from its own storage to a
 * host string in HostStringOf, while HostObjects keeps a table of wrappers that each wrapper
 * leaves as it dies. FormatWithSpec reads a spec into Spec, has Digits write the number, then lays
 * it out among the spec's literal characters.
 */
#include "values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "classes.h"
#include "instances.h"
#include "text.h"

namespace studio::language {

// The value must not be null, as its kind is read first. Deleting goes through the virtual
// destructor, so arrays and late-bound values release what they hold.
void Destroy(Managed* value) {
    if (value->kind == Managed::Kind::Instance) return DestroyInstance(static_cast<InstanceData*>(value));
    delete value;
}

Managed* MakeText(std::string bytes, uint32_t encoding) {
    // Empty text in another encoding still gets a record, since null would turn its encoding into
    // UTF-8.
    if (bytes.empty() && encoding == kEncodingUTF8) return nullptr;
    return new TextData(std::move(bytes), encoding);
}

Managed* HostText(const studio::String& string) {
    const uint32_t encoding = string.encoding();
    // Going through MakeText turns an empty UTF-8 host string into null, like other empty text.
    if (Studio::StringView(string).empty()) return MakeText(std::string(), encoding);
    return new TextData(string, encoding);
}

studio::String HostStringOf(Studio& host, Managed* text) {
    if (!text) return host.MakeString("", kEncodingUTF8);
    auto& data = *static_cast<TextData*>(text);
    if (data.host && data.host.encoding() == data.encoding) return data.host;
    studio::String made = host.MakeString(data.bytes, data.encoding);
    // On failure the record is left as it was, so the text stays readable.
    if (!made) return made;
    // The new string had to be made first, because data.bytes may point into the old host string
    // that this assignment lets go. The view then moves before the own storage is freed. Swapping
    // with an empty string gives up the buffer, which clear() could keep.
    data.host = made;
    data.bytes = Studio::StringView(data.host);
    std::string().swap(data.own);
    return made;
}

HostObjectData::~HostObjectData() {
    // This body runs before the members are destroyed, so object still yields its key. Without the
    // call the table would keep a pointer to a deleted wrapper.
    if (owner) owner->Forget(object.get());
}

HostObjects::~HostObjects() {
    // Wrappers may outlive the table; with a null owner their destructors do not call into it.
    for (auto& [reference, wrapper] : live_) wrapper->owner = nullptr;
}

Managed* HostObjects::Wrap(Studio& host, const Library& classes, studio::Object object) {
    if (!object) return nullptr;
    auto found = live_.find(object.get());
    if (found != live_.end()) {
        // The table's own pointer is not counted, so the caller's reference is added here. A new
        // wrapper already starts with one.
        Retain(found->second);
        return found->second;
    }
    const ClassType* klass = classes.Find(object.class_name());
    // The key is read before object is moved into the wrapper.
    void* reference = object.get();
    HostObjectData* wrapper;
    if (klass && klass->kind == ClassKind::MemoryBlock) {
        std::span<uint8_t> bytes = host.MemoryBlockBytes(object);
        Result<Outcome> little = host.Get(object, "LittleEndian");
        // Little-endian is assumed when the property cannot be read or is not a Boolean.
        bool little_endian = !little || little->value.kind() != studio::Value::Kind::Boolean || little->value.AsBoolean();
        wrapper = new BlockData(klass, std::move(object), this, bytes, little_endian);
    } else {
        wrapper = new HostObjectData(Managed::Kind::HostObject, klass, std::move(object), this);
    }
    live_[reference] = wrapper;
    return wrapper;
}

std::string FormatInteger(int32_t value) { return std::to_string(value); }

// Bytes compare unsigned, so those from 0x80 up sort after ASCII. When one text begins the other,
// the shorter is less: "ab" comes before "ABC".
int CompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

Managed* Concatenate(TextView a, TextView b) {
    // An empty right side leaves the left encoding as it is. As this test comes first, two empty
    // texts also give the left one's encoding.
    if (a.encoding == b.encoding || b.bytes.empty()) {
        std::string joined;
        joined.reserve(a.bytes.size() + b.bytes.size());
        joined.append(a.bytes).append(b.bytes);
        return MakeText(std::move(joined), a.encoding);
    }
    if (a.bytes.empty()) return MakeText(std::string(b.bytes), b.encoding);
    if (a.encoding == kEncodingNone || b.encoding == kEncodingNone)
        return MakeText(std::string(a.bytes) + std::string(b.bytes), kEncodingNone);
    // A side that ConvertText gives nothing for is joined with its bytes unchanged.
    std::optional<std::string> left = ConvertText(a.bytes, a.encoding, kEncodingUTF8);
    std::optional<std::string> right = ConvertText(b.bytes, b.encoding, kEncodingUTF8);
    return MakeText((left ? *left : std::string(a.bytes)) + (right ? *right : std::string(b.bytes)), kEncodingUTF8);
}

// Drops the fraction and clamps to 32 bits: -2.7 gives -2 and 3e9 gives 2147483647. The tests come
// first because casting NaN or an out-of-range double is undefined in C++.
int32_t TruncateToInteger(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

std::string FormatDouble(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.7g", value);
    std::string text = buffer;
    // 1.5e+07 is written 1.5e+7.
    size_t e = text.find('e');
    if (e != std::string::npos) {
        // Starts past the e and its sign, and keeps the last digit: 1e-05 becomes 1e-5, while
        // 1e+20 stays.
        size_t digits = e + 2;
        while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    }
    return text;
}

namespace {

// One section of a format spec, split into what comes before the number, the number's
// placeholders and what follows.
struct Spec {
    int integer_zeros = 0;
    bool grouping = false;
    // The fewest and the most decimals written: "0.0#" gives 1 and 2, so 2.5 stays "2.5" and 2.75
    // shows both.
    int decimals_min = 0, decimals_max = 0;
    bool point = false;
    bool percent = false;
    bool scientific = false;
    int exponent_zeros = 0;
    bool exponent_sign = false;
};

// A backslash stays with the character after it, so an escaped semicolon does not split and the
// later passes can still see the escape. Even an empty spec gives one section, which
// FormatWithSpec relies on.
std::vector<std::string> Sections(std::string_view spec) {
    std::vector<std::string> sections(1);
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] == '\\' && i + 1 < spec.size()) {
            sections.back() += spec.substr(i, 2);
            ++i;
        } else if (spec[i] == ';') {
            sections.emplace_back();
        } else {
            sections.back() += spec[i];
        }
    }
    return sections;
}

std::string Group(const std::string& digits) {
    std::string out;
    size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        // "12345" has a lead of 2 and gives "12,345". The i >= lead test is needed: at i = 1 the
        // subtraction wraps to the largest size_t, which 3 divides, and a comma would land after
        // the 1.
        if (i && (i - lead) % 3 == 0 && i >= lead) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Digits(double magnitude, const Spec& spec) {
    char buffer[400];
    int exponent = 0;
    if (spec.scientific && magnitude != 0) {
        // The exponent leaves as many integer digits as there are integer zeros, at least one:
        // 12345 in "0.00e+0" becomes 1.2345 with exponent 4, written "1.23e+4". Zero is kept out,
        // as it has no logarithm.
        exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        int integer_digits = std::max(1, spec.integer_zeros);
        exponent -= integer_digits - 1;
        magnitude /= std::pow(10.0, exponent);
    }
    // Keeps the integer digits within the buffer: 1e300 already takes 301 of them.
    if (magnitude > 1e300) return FormatDouble(magnitude);
    std::snprintf(buffer, sizeof buffer, "%.*f", spec.decimals_max, magnitude);
    std::string text = buffer;
    std::string integer = text, fraction;
    if (size_t dot = text.find('.'); dot != std::string::npos) {
        integer = text.substr(0, dot);
        fraction = text.substr(dot + 1);
    }
    while (static_cast<int>(fraction.size()) > spec.decimals_min && !fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    // Without a 0 before the point, a lone zero is not written: 0.5 in "#.0" gives ".5", and 0 in
    // "#" gives nothing.
    if (integer == "0" && spec.integer_zeros == 0) integer.clear();
    while (static_cast<int>(integer.size()) < spec.integer_zeros) integer.insert(0, "0");
    // Padding comes before grouping, so added zeros are grouped too: 5 in "0,000" gives "0,005".
    if (spec.grouping) integer = Group(integer);
    std::string out = integer;
    if (spec.point) out += "." + fraction;
    if (spec.scientific) {
        std::string digits = std::to_string(std::abs(exponent));
        while (static_cast<int>(digits.size()) < spec.exponent_zeros) digits.insert(0, "0");
        out += "e";
        if (exponent < 0) out += "-";
        else if (spec.exponent_sign) out += "+";
        out += digits;
    }
    return out;
}

bool IsPlaceholder(char c) { return c == '#' || c == '0' || c == ',' || c == '.'; }

}  // namespace

std::string FormatWithSpec(double value, std::string_view spec_text) {
    if (std::isnan(value) || std::isinf(value)) return FormatDouble(value);
    std::vector<std::string> sections = Sections(spec_text);
    const std::string* section = &sections[0];
    // A negative value with one section, or a zero with fewer than three, stays with the first
    // section.
    if (value < 0 && sections.size() >= 2) section = &sections[1];
    if (value == 0 && sections.size() >= 3) section = &sections[2];
    const std::string& text = *section;

    Spec spec;
    bool in_fraction = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '%') {
            spec.percent = true;
        } else if ((c == 'e' || c == 'E') && !spec.scientific) {
            size_t j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
                spec.exponent_sign = text[j] == '+';
                ++j;
            }
            if (j < text.size() && (text[j] == '0' || text[j] == '#')) {
                spec.scientific = true;
                for (; j < text.size() && (text[j] == '0' || text[j] == '#'); ++j)
                    if (text[j] == '0') ++spec.exponent_zeros;
                // Leaves i on the last exponent placeholder for the loop to step past, so these
                // zeros are not counted as integer zeros.
                i = j - 1;
            }
        } else if (c == '.') {
            spec.point = true;
            in_fraction = true;
        } else if (c == ',') {
            if (!in_fraction) spec.grouping = true;
        } else if (c == '0' || c == '#') {
            if (in_fraction) {
                ++spec.decimals_max;
                // A 0 also requires the decimals before it: "0.#0" writes at least two.
                if (c == '0') spec.decimals_min = spec.decimals_max;
            } else if (c == '0') {
                ++spec.integer_zeros;
            }
        }
    }
    // The sign comes off here and is left to the layout loop. With "0%", 0.25 becomes 25, and that
    // loop copies the % itself.
    double magnitude = std::fabs(value) * (spec.percent ? 100.0 : 1.0);
    std::string number = Digits(magnitude, spec);

    // The digits go where the first placeholder stands; the sign only where + or - asks.
    std::string out;
    bool placed = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 < text.size()) out += text[++i];
        } else if (IsPlaceholder(c)) {
            // The whole number goes in at once, so literals between placeholders follow it: 12 in
            // "0/0" gives "12/".
            if (!placed) out += number;
            placed = true;
        } else if ((c == 'e' || c == 'E') && spec.scientific && placed) {
            // Digits has already written the exponent with the number, so its placeholders are
            // skipped here.
            size_t j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
            while (j < text.size() && (text[j] == '0' || text[j] == '#')) ++j;
            i = j - 1;
        } else if (c == '+') {
            out += value < 0 ? '-' : '+';
        } else if (c == '-') {
            if (value < 0) out += '-';
        } else {
            out += c;
        }
    }
    return out;
}

double ParseNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '&') {
        char r = static_cast<char>(text[i + 1] | 0x20);
        int radix = r == 'h' ? 16 : r == 'o' ? 8 : r == 'b' ? 2 : 0;
        if (radix) {
            uint64_t value = 0;
            for (i += 2; i < text.size(); ++i) {
                char c = text[i];
                int digit = (c >= '0' && c <= '9') ? c - '0' : ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10 : 99;
                if (digit >= radix) break;
                // The mask keeps 48 bits, so the next multiplication cannot overflow however many
                // digits follow; the low 32 bits used below are not affected.
                value = (value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit)) & 0xFFFFFFFFFFFFull;
            }
            // The low 32 bits are read as signed: &hFFFFFFFF gives -1 and &hFF gives 255.
            return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(value)));
        }
    }
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // An e belongs to the number only when a digit follows it or its sign: "3em" reads as 3,
        // "3e2m" as 300.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            i = j;
        }
    }
    std::string number(text.substr(start, i - start));
    return std::strtod(number.c_str(), nullptr);
}

std::string PrintableText(TextView text) {
    if (text.encoding == kEncodingUTF8 || text.encoding == kEncodingASCII || text.encoding == kEncodingNone)
        return std::string(text.bytes);
    std::optional<std::string> converted = ConvertText(text.bytes, text.encoding, kEncodingUTF8);
    // Text that cannot be converted is printed with its bytes as they are.
    return converted ? *converted : std::string(text.bytes);
}

namespace {
bool CountsCharacters(TextView text) { return text.encoding == kEncodingUTF8; }
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

size_t CharacterCount(TextView text) {
    if (!CountsCharacters(text)) return text.bytes.size();
    size_t count = 0;
    for (char c : text.bytes)
        if (!IsContinuation(c)) ++count;
    return count;
}

// In UTF-8 "aéb", index 2 gives byte 3, because é takes two bytes. An index past the end gives the
// text's size.
size_t CharacterOffset(TextView text, size_t index) {
    if (!CountsCharacters(text)) return std::min(index, text.bytes.size());
    size_t seen = 0;
    for (size_t i = 0; i < text.bytes.size(); ++i) {
        if (IsContinuation(text.bytes[i])) continue;
        if (seen == index) return i;
        ++seen;
    }
    return text.bytes.size();
}

}  // namespace studio::language
