// What the guard library needs of the operating system: pages, raw writes, an immediate end and
// the fault handlers. guard_posix.cpp and guard_win32.cpp give it; guard.cpp is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/guarded_memory.h"

namespace wqz_system::guard_os {

size_t PageSize();
// Live paged blocks at most: each costs the system mappings (Linux) or 64 KiB of address space
// (Windows), both far scarcer than the memory itself.
size_t MostPagedBlocks();
// Address space that faults on every access; nullptr when there is none.
void* Reserve(size_t bytes);
// Makes part of a reservation readable and writable, zero-filled.
bool Open(void* at, size_t bytes);
void Release(void* base, size_t bytes);

enum class Stream { Output, Error };
// Everything, retrying short writes; safe in a signal handler.
void WriteAll(Stream stream, const char* bytes, size_t length);
[[noreturn]] void EndNow(int status);
// Whether standard output is a terminal, where output goes out line by line as the C library's
// stream would send it.
bool OutputIsTerminal();

// Installs, once, the handlers that flush the program's output on a fatal end and report faults
// on guard pages (through ReportIfGuardFault below).
void InstallFatalHandlers();

}  // namespace wqz_system::guard_os

namespace wqz_system::guard_internal {

// Called by the fault handler: when `address` is on a guard page of a live block, writes the
// message and ends the process; otherwise returns.
void ReportIfGuardFault(uintptr_t address, GuardBreach::Access access);
// Writes out the program's buffered output; safe in a signal handler.
void FlushOutputNow();

}  // namespace wqz_system::guard_internal
