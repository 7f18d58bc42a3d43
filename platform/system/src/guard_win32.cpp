// Windows: reserved address space whose middle is committed (the rest faults), a vectored
// exception handler for faults on it, an unhandled-exception filter and SIGABRT for the other
// fatal ends, and the C runtime's unbuffered _write, which ends lines as the stream it stands in
// for would in text mode.
#include <io.h>

#include <csignal>
#include <cstdlib>

#include "guard_os.h"
#include "system/win32.h"

namespace wqz_system::win32 {

// Only what the guard reads of an exception, laid out as the system passes it.
struct ExceptionRecord {
    DWORD code;
    DWORD flags;
    ExceptionRecord* nested;
    void* address;
    DWORD parameter_count;
    uintptr_t information[15];
};
struct ExceptionPointers {
    ExceptionRecord* record;
    void* context;
};
using ExceptionHandler = long(__stdcall*)(ExceptionPointers*);

inline constexpr DWORD kAccessViolation = 0xC0000005;
inline constexpr long kContinueSearch = 0;
inline constexpr DWORD kPageNoAccess = 0x01;

extern "C" {
__declspec(dllimport) void* __stdcall AddVectoredExceptionHandler(uint32_t first, ExceptionHandler handler);
__declspec(dllimport) ExceptionHandler __stdcall SetUnhandledExceptionFilter(ExceptionHandler filter);
__declspec(dllimport) void* __stdcall GetCurrentProcess();
__declspec(dllimport) BOOL __stdcall TerminateProcess(void* process, UINT status);
}

}  // namespace wqz_system::win32

namespace wqz_system::guard_os {

namespace {

namespace w = wqz_system::win32;

w::ExceptionHandler previous_filter = nullptr;

long __stdcall OnException(w::ExceptionPointers* pointers) {
    const w::ExceptionRecord* record = pointers ? pointers->record : nullptr;
    if (record && record->code == w::kAccessViolation && record->parameter_count >= 2) {
        // The first word says what was tried: 0 a read, 1 a write, 8 running code.
        const uintptr_t kind = record->information[0];
        const GuardBreach::Access access = kind == 1   ? GuardBreach::Access::Write
                                           : kind == 0 ? GuardBreach::Access::Read
                                                       : GuardBreach::Access::Unknown;
        guard_internal::ReportIfGuardFault(record->information[1], access);
    }
    return w::kContinueSearch;
}

long __stdcall OnUnhandled(w::ExceptionPointers* pointers) {
    guard_internal::FlushOutputNow();
    return previous_filter ? previous_filter(pointers) : w::kContinueSearch;
}

void OnAbort(int signal) {
    guard_internal::FlushOutputNow();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

// x86 Windows pages are 4 KiB; reservations are made in 64 KiB steps.
size_t PageSize() { return 4096; }

// 64 KiB of address space each: 2048 of them take an eighth of a 32-bit process's 2 GiB.
size_t MostPagedBlocks() { return 2048; }

void* Reserve(size_t bytes) { return w::VirtualAlloc(nullptr, bytes, w::kMemReserve, w::kPageNoAccess); }

bool Open(void* at, size_t bytes) { return w::VirtualAlloc(at, bytes, w::kMemCommit, w::kPageReadWrite) != nullptr; }

void Release(void* base, size_t) { w::VirtualFree(base, 0, w::kMemRelease); }

void WriteAll(Stream stream, const char* bytes, size_t length) {
    const int file = stream == Stream::Output ? 1 : 2;
    while (length > 0) {
        const unsigned chunk = length > (1u << 30) ? 1u << 30 : static_cast<unsigned>(length);
        const int written = _write(file, bytes, chunk);
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void EndNow(int status) {
    // At once: no library's detach code runs over memory the fault may have left half-written.
    w::TerminateProcess(w::GetCurrentProcess(), static_cast<w::UINT>(status));
    std::_Exit(status);
}

bool OutputIsTerminal() { return _isatty(1) != 0; }

void InstallFatalHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    w::AddVectoredExceptionHandler(1, &OnException);
    previous_filter = w::SetUnhandledExceptionFilter(&OnUnhandled);
    std::signal(SIGABRT, &OnAbort);
}

}  // namespace wqz_system::guard_os
