// Members of values. Objects of the host's classes are reached through the Studio's call API
// (properties, methods, assignment, shared methods, constants); the memory block's accessors,
// arrays and the classes the language adds (FolderItem, BinaryStream, Bitwise) are here.
#pragma once

#include <string>
#include <string_view>

#include "runtime.h"

namespace studio::language {

// "FolderItem", "BinaryStream" or "Bitwise" as spelt here, or empty.
std::string NativeClassName(std::string_view name);

Value GetMember(Runtime& runtime, const Value& object, const std::string& name, Position at);
// Arguments that the member changed (ByRef) come back in place, marked in arguments.updated.
Value CallMember(Runtime& runtime, const Value& object, const std::string& name, Arguments& arguments);
// object.name = value, or object.name(arguments) = value when indexed is given.
void SetMember(Runtime& runtime, const Value& object, const std::string& name, Arguments* indexed,
               const Value& value, Position at);

Value GetShared(Runtime& runtime, const std::string& class_name, const std::string& name, Position at);
Value CallShared(Runtime& runtime, const std::string& class_name, const std::string& name, Arguments& arguments);

// GetFolderItem(path): a FolderItem for the path, relative to the working directory.
Value NewFolderItem(const std::string& path);

}  // namespace studio::language
