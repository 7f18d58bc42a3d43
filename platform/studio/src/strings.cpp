#include <algorithm>
#include <cstring>

#include "state.h"

namespace studio {

namespace {
constexpr size_t kStringSlack = 4;
constexpr uint8_t kUnterminated = 0xA5;
}  // namespace

StringState* Studio::State::AddString(size_t size, uint32_t encoding, Terminator terminator) {
    if (size > 0x7FFFFFFE) return nullptr;
    auto string = std::make_unique<StringState>();
    // One byte in front of the text, as old hosts lay out their storage. Without a
    // terminator the text is followed by non-zero bytes and then the end of the storage, so
    // a reader that looks at the byte after the text sees it is not 0, and one that scans
    // for a 0 reads garbage or, under ASan, past the end. The text itself is left to the
    // caller, who writes it once.
    string->storage.reset(new uint8_t[1 + size + kStringSlack]);
    string->record.references = 1;
    string->record.storage = string->storage.get();
    string->record.encoding = encoding;
    string->record.length = static_cast<int32_t>(size);
    string->terminator = terminator;
    EndString(*string);
    StringState* added = string.get();
    strings.emplace(&added->record, std::move(string));
    ++strings_made;
    return added;
}

void Studio::State::EndString(StringState& string) {
    const size_t length = static_cast<size_t>(string.record.length);
    string.storage[0] = static_cast<uint8_t>(length & 0xFF);
    std::memset(string.storage.get() + 1 + length, string.terminator == Terminator::Zero ? 0 : kUnterminated,
                kStringSlack);
}

void* Studio::State::NewString(std::string_view bytes, uint32_t encoding, Terminator terminator) {
    StringState* string = AddString(bytes.size(), encoding, terminator);
    if (!string) return nullptr;
    if (!bytes.empty()) std::memcpy(string->storage.get() + 1, bytes.data(), bytes.size());
    return &string->record;
}

StringState* Studio::State::FindString(void* reference) {
    auto found = strings.find(reference);
    return found == strings.end() ? nullptr : found->second.get();
}

std::string_view Studio::State::Text(const StringState& string) {
    return std::string_view(reinterpret_cast<const char*>(string.storage.get() + 1),
                            static_cast<size_t>(string.record.length));
}

void Studio::State::LockString(void* reference, const char* who) {
    if (!reference) return;
    StringState* string = FindString(reference);
    if (!string) return Fault(std::string(who) + ": not a live string");
    ++string->record.references;
}

void Studio::State::UnlockString(void* reference, const char* who) {
    if (!reference) return;
    StringState* string = FindString(reference);
    if (!string) return Fault(std::string(who) + ": not a live string (released once too often?)");
    if (--string->record.references == 0) strings.erase(reference);
}

String Studio::MakeString(std::string_view bytes, uint32_t encoding, Terminator terminator) {
    return String::Adopt(state_->NewString(bytes, encoding, terminator));
}

String Studio::FillString(size_t capacity, uint32_t encoding, const std::function<size_t(char*)>& fill) {
    StringState* string = state_->AddString(capacity, encoding, Terminator::Zero);
    if (!string) return String();
    // Held from here on, so a fill that throws gives it back.
    String made = String::Adopt(&string->record);
    const size_t written = std::min(fill(reinterpret_cast<char*>(string->storage.get() + 1)), capacity);
    string->record.length = static_cast<int32_t>(written);
    State::EndString(*string);
    return made;
}

uint64_t Studio::StringsMade() const { return state_->strings_made; }

std::string Studio::StringBytes(const String& string) { return std::string(StringView(string)); }

std::string_view Studio::StringView(const String& string) {
    State* state = CurrentState();
    StringState* found = state ? state->FindString(string.get()) : nullptr;
    return found ? State::Text(*found) : std::string_view();
}

uint32_t Studio::StringEncoding(const String& string) {
    State* state = CurrentState();
    StringState* found = state ? state->FindString(string.get()) : nullptr;
    return found ? found->record.encoding : 0;
}

}  // namespace studio
