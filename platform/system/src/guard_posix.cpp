// Linux: pages from mmap, faults through sigaction on an alternate signal stack (a fault from a
// stack that has run out must still be reported), output through write(2).
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "guard_os.h"

namespace wqz_system::guard_os {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previous_actions[std::size(kFatalSignals)];

constexpr size_t kSignalStackBytes = 64 << 10;

GuardBreach::Access AccessOf(void* context) {
#if defined(REG_ERR)
    // Bit 1 of the page fault's error code is set for a write.
    const auto* machine = static_cast<const ucontext_t*>(context);
    return (machine->uc_mcontext.gregs[REG_ERR] & 2) ? GuardBreach::Access::Write : GuardBreach::Access::Read;
#else
    (void)context;
    return GuardBreach::Access::Unknown;
#endif
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // si_code > 0: the system's own report of a fault, whose address is real.
    if ((signal == SIGSEGV || signal == SIGBUS) && info && info->si_code > 0)
        guard_internal::ReportIfGuardFault(reinterpret_cast<uintptr_t>(info->si_addr), AccessOf(context));
    guard_internal::FlushOutputNow();
    // Then whatever the signal did before (the default action, or a sanitizer's handler): a fault
    // happens again, with its own details, when the instruction runs again; a sent signal is sent
    // again, to be delivered when this handler returns.
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == signal) sigaction(signal, &previous_actions[i], nullptr);
    if (!info || info->si_code <= 0) raise(signal);
    errno = saved_errno;
}

// A sanitizer may have given the thread a stack of its own already; that one will do.
void EnsureSignalStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) munmap(memory, kSignalStackBytes);
}

}  // namespace

size_t PageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Each paged block is two or three mappings (its guard pages merge with a neighbour's), of the
// 65530 a process may have by default; this leaves most of them to everything else.
size_t MostPagedBlocks() { return 8192; }

void* Reserve(size_t bytes) {
    void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

bool Open(void* at, size_t bytes) { return mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

void Release(void* base, size_t bytes) { munmap(base, bytes); }

void WriteAll(Stream stream, const char* bytes, size_t length) {
    const int file = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    while (length > 0) {
        const ssize_t written = write(file, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void EndNow(int status) { _exit(status); }

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void InstallFatalHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    EnsureSignalStack();
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &action, &previous_actions[i]);
}

}  // namespace wqz_system::guard_os
