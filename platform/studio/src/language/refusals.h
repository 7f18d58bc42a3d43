// What the host's language has and this host does not offer, each refused before the run by a
// message that names it: types, statements, declarations and the parts of a declaration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace studio::language {

// The message for a type name the host's language has and this host does not offer.
std::optional<std::string> RefusedType(std::string_view name);

// The message for a statement or a declaration that begins with the word (case-insensitive):
// Declare, GoTo, AddHandler, Interface, Structure, Enum, Event and the others.
std::optional<std::string> RefusedStatement(std::string_view word);

}  // namespace studio::language
