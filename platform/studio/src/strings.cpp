#include <cstring>

#include "state.h"

namespace studio {

namespace {
constexpr size_t kStringSlack = 4;
constexpr uint8_t kUnterminated = 0xA5;
}  // namespace

void* Studio::State::NewString(std::string_view bytes, uint32_t encoding, Terminator terminator) {
    if (bytes.size() > 0x7FFFFFFE) return nullptr;
    auto string = std::make_unique<StringState>();
    // One byte in front of the text, as old hosts lay out their storage. Without a
    // terminator the text is followed by non-zero bytes and then the end of the storage, so
    // a reader that looks at the byte after the text sees it is not 0, and one that scans
    // for a 0 reads garbage or, under ASan, past the end.
    size_t size = 1 + bytes.size() + kStringSlack;
    string->storage.reset(new uint8_t[size]);
    std::memset(string->storage.get(), terminator == Terminator::Zero ? 0 : kUnterminated, size);
    string->storage[0] = static_cast<uint8_t>(bytes.size() & 0xFF);
    if (!bytes.empty()) std::memcpy(string->storage.get() + 1, bytes.data(), bytes.size());
    string->record.references = 1;
    string->record.storage = string->storage.get();
    string->record.encoding = encoding;
    string->record.length = static_cast<int32_t>(bytes.size());
    void* reference = &string->record;
    strings.emplace(reference, std::move(string));
    return reference;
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

std::string Studio::StringBytes(const String& string) {
    State* state = CurrentState();
    StringState* found = state ? state->FindString(string.get()) : nullptr;
    return found ? std::string(State::Text(*found)) : std::string();
}

uint32_t Studio::StringEncoding(const String& string) {
    State* state = CurrentState();
    StringState* found = state ? state->FindString(string.get()) : nullptr;
    return found ? found->record.encoding : 0;
}

}  // namespace studio
