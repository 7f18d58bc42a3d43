/*
 * Looks a word up in one of two fixed tables and turns the matching row into the message that
 * refuses it. Type names search the first table and the opening words of statements the second, so
 * a word is refused only in the role its table covers. A word that is not in the table gives no
 * value, which tells the caller that nothing here refuses it.
 */
#include "refusals.h"

#include "text.h"

namespace studio::language {

namespace {

struct Refusal {
    // Compared without regard to case, so one spelling per row is enough.
    const char* word;
    const char* what;  // how the message names it
    // Message reads its first character, so a row without advice needs "" and not a null pointer.
    const char* instead;  // what to write instead, or ""
};

constexpr Refusal kTypes[] = {
    {"Auto", "the type Auto", "declare the variable with the type of its values"},
    {"Currency", "the type Currency", "use Double, or Int64 for whole amounts"},
    {"Text", "the type Text", "use String"},
    {"CString", "the type CString", "it belongs to Declare, which is not offered either"},
    {"WString", "the type WString", "it belongs to Declare, which is not offered either"},
    {"PString", "the type PString", "it belongs to Declare, which is not offered either"},
    {"CFStringRef", "the type CFStringRef", "it belongs to Declare, which is not offered either"},
    {"OSType", "the type OSType", "use String"},
    {"WindowPtr", "the type WindowPtr", "use Ptr"},
};

// Rows match on the opening word alone, which is why "Soft" has its own row to speak for Soft
// Declare.
constexpr Refusal kStatements[] = {
    {"Declare", "Declare (calling a library of the system)", ""},
    {"Soft", "Soft Declare (calling a library of the system)", ""},
    {"GoTo", "GoTo", "use a loop with Exit or Continue"},
    {"AddHandler", "AddHandler", ""},
    {"RemoveHandler", "RemoveHandler", ""},
    {"RaiseEvent", "RaiseEvent", "call a method"},
    {"Event", "declaring an Event", "declare a method and override it in a subclass"},
    {"Interface", "Interface", "use a class and its subclasses"},
    {"Structure", "Structure", "use a class with properties"},
    {"Enum", "Enum", "use constants, in a module if you like"},
    {"Delegate", "Delegate", ""},
    {"Namespace", "Namespace", "use a module"},
    {"Using", "Using", ""},
    {"AddressOf", "AddressOf", ""},
    {"WeakAddressOf", "WeakAddressOf", ""},
};

// For "goto" the result is "GoTo is not offered by this host; use a loop with Exit or Continue";
// for "Declare", which has no advice, it ends after "host".
std::string Message(const Refusal& refusal) {
    std::string message = std::string(refusal.what) + " is not offered by this host";
    if (*refusal.instead) message += "; " + std::string(refusal.instead);
    return message;
}

std::optional<std::string> Find(const Refusal* begin, const Refusal* end, std::string_view word) {
    for (const Refusal* refusal = begin; refusal != end; ++refusal)
        if (EqualNoCase(word, refusal->word)) return Message(*refusal);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> RefusedType(std::string_view name) { return Find(std::begin(kTypes), std::end(kTypes), name); }

std::optional<std::string> RefusedStatement(std::string_view word) {
    return Find(std::begin(kStatements), std::end(kStatements), word);
}

}  // namespace studio::language
