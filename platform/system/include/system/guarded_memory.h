// Memory that a stray write cannot pass unnoticed. A guarded block's bytes end just before an
// inaccessible page, and the page they start in has another inaccessible page in front of it;
// the few bytes between the block's end and the page (its start is aligned, so there may be up
// to kGuardAlignment - 1 of them) and the kGuardFront bytes in front of it hold a pattern. A
// fault on one of those pages ends the process at once; a changed pattern byte ends it when
// someone checks (CheckWatchedBlocks, after each call into code that was handed the block). Either
// way the process ends with status 1 and one message: who was running (SetGuardContext), the
// block's size and the offset reached, counted from the block's first byte.
//
// Faults elsewhere keep what they did before (the default action, or a handler installed before
// this one, such as a sanitizer's): real crashes are not hidden.
//
// One copy per process, a shared library, so every layer that keeps guarded memory shares the
// blocks, the context and the fault handler. The host is single-threaded, and so is this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#if defined(_WIN32) && defined(WQZ_GUARD_BUILD)
#define WQZ_GUARD_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define WQZ_GUARD_EXPORT __declspec(dllimport)
#else
#define WQZ_GUARD_EXPORT __attribute__((visibility("default")))
#endif

namespace wqz_system {

// Where blocks start: 8 bytes, as the real host's heap aligns them on 32-bit Windows. A
// stand-in that promised more would hide code that relies on more, and the smaller the
// alignment, the closer an overrun's first byte lies to the inaccessible page.
inline constexpr size_t kGuardAlignment = 8;
// Pattern bytes in front of a block, for writes just before it.
inline constexpr size_t kGuardFront = 8;

struct GuardBreach;

class WQZ_GUARD_EXPORT GuardedBlock {
public:
    GuardedBlock() = default;
    // `size` zero bytes starting on `alignment` (a power of two, at most a page); empty when the
    // system has no memory for them. `what` names the block in the message ("a memory block",
    // "the pixels of a picture"); it must outlive the block. Past a limit of live blocks (the
    // system's count of mappings or, on Windows, address space would run out first) blocks come
    // from the heap with their patterns but without the pages.
    static GuardedBlock Make(size_t size, size_t alignment = kGuardAlignment, const char* what = "a memory block");

    GuardedBlock(GuardedBlock&& other) noexcept;
    GuardedBlock& operator=(GuardedBlock&& other) noexcept;
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    explicit operator bool() const { return region_ != nullptr; }
    uint8_t* data() const;
    size_t size() const;
    // Whether it lies between inaccessible pages (false for the heap's).
    bool paged() const;
    // For a block handed to code that may write past it: the next CheckWatchedBlocks whose mark
    // was taken before this compares its patterns, and stops watching it.
    void Watch();
    // Compares this block's patterns now (before it goes, say), watched or not.
    std::optional<GuardBreach> Check() const;

    struct Region;

private:
    Region* region_ = nullptr;
};

struct GuardBreach {
    enum class Access : uint8_t { Read, Write, Unknown };
    const char* what = "a memory block";  // the block's name
    size_t size = 0;     // the block's
    int64_t offset = 0;  // of the byte reached, from the block's first byte
    Access access = Access::Unknown;
};

// Where the blocks watched from now on begin, taken before a call into code that may be handed
// blocks; calls nest, and so do marks.
WQZ_GUARD_EXPORT size_t WatchMark();
// Compares the patterns of the blocks watched since `mark` and stops watching them: the first
// whose pattern has changed, if any. Each check costs as much as the blocks it looks at, not
// as all that live.
WQZ_GUARD_EXPORT std::optional<GuardBreach> CheckWatchedBlocks(size_t mark = 0);
// Ends the process with status 1 and the message about `breach` (standard output flushed first).
[[noreturn]] WQZ_GUARD_EXPORT void EndWithBreach(const GuardBreach& breach);

// The words around a breach's message: `head` before it on its first line (a place in a program,
// "run.rbs:12:5: "), `who` as its subject (the member being called), `tail` after it (the end of
// that line and any lines under it). The message reads
//   <head><who> wrote outside <what> of <size> bytes, at offset <offset><tail>
// ("read" for a read, "reached" when the system does not say). The texts are not copied: they
// must stay unchanged while they are the context. Defaults: no head, "the program", "\n".
struct GuardContext {
    std::string_view head;
    std::string_view who;
    std::string_view tail;
};
// Sets the context and gives back the one it replaces, so nested calls can restore it.
WQZ_GUARD_EXPORT GuardContext SetGuardContext(GuardContext context);

// Live blocks, paged or not (for leak checks and benchmarks).
WQZ_GUARD_EXPORT size_t LiveGuardedBlocks();

}  // namespace wqz_system
