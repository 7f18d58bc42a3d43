// Standard output that reaches its file or pipe however the program ends: at its normal end, at
// exit(), after an exception its main catches, at a fatal signal (Linux) or an unhandled
// exception (Windows), and when a guarded block is written outside. What is written here is held
// in a buffer of this library's own, which those ends can write out without the C library's
// stream (whose state a fatal signal may catch half-changed). Lives in the guard library, one
// per process.
#pragma once

#include <string_view>

#include "system/guarded_memory.h"

namespace wqz_system {

WQZ_GUARD_EXPORT void WriteProgramOutput(std::string_view bytes);
// Safe to call from a signal handler.
WQZ_GUARD_EXPORT void FlushProgramOutput();
// Flushes at exit and on fatal signals and unhandled exceptions, then lets those go on as they
// would have. Idempotent.
WQZ_GUARD_EXPORT void FlushProgramOutputOnEveryEnd();

}  // namespace wqz_system
