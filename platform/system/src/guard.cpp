// Guarded blocks, the breach message and the program's output buffer: the same on every system.
// Everything the fault handler reads (the live list, the context, the output buffer) is plain
// memory that no code changes while a guarded block is being written, so reading it from the
// handler is safe; nothing on the handler's path allocates.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "guard_os.h"
#include "system/program_output.h"

namespace wqz_system {

namespace {
constexpr size_t kNotWatched = SIZE_MAX;
}  // namespace

struct GuardedBlock::Region {
    Region* previous = nullptr;  // the live paged blocks, for the fault handler
    Region* next = nullptr;
    size_t watched = kNotWatched;  // its place among the watched blocks
    uint8_t* base = nullptr;  // the reservation, or the heap's allocation
    size_t length = 0;        // of the reservation, guard pages included; 0 on the heap
    size_t alignment = 0;
    const char* what = nullptr;
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t front = 0;  // pattern bytes before the data
    size_t tail = 0;   // and after it
};

namespace {

using Region = GuardedBlock::Region;
using Access = GuardBreach::Access;

constexpr uint8_t kPattern = 0xCB;

Region* live_paged = nullptr;
size_t paged_count = 0;
size_t live_count = 0;
// In the order they were watched; a block that goes while watched leaves a null behind.
std::vector<Region*> watched;

GuardContext context{"", "the program", "\n"};

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// Freed small reservations, kept for the next block of their length: the system calls that make
// one (a reservation, opening its middle, the first touch of its pages) cost far more than a
// small block's whole life otherwise. Kept open, so a stale pointer into one goes unnoticed, as
// it would on the heap.
struct Kept {
    uint8_t* base;
    size_t length;
};
constexpr size_t kMostKept = 32;
constexpr size_t kLongestKeptPages = 16 + 2;  // guard pages included
Kept kept[kMostKept];
size_t kept_count = 0;

uint8_t* TakeKept(size_t length) {
    for (size_t i = kept_count; i-- > 0;)
        if (kept[i].length == length) {
            uint8_t* base = kept[i].base;
            kept[i] = kept[--kept_count];
            return base;
        }
    return nullptr;
}

bool Keep(uint8_t* base, size_t length) {
    if (kept_count == kMostKept || length > kLongestKeptPages * guard_os::PageSize()) return false;
    kept[kept_count++] = {base, length};
    return true;
}

bool MakePaged(Region& region, size_t span, size_t page) {
    // Page-aligned blocks start right after the front guard page, which stands in for the pattern.
    region.front = region.alignment < page ? kGuardFront : 0;
    const size_t pages = span + region.front == 0 ? 1 : RoundUp(span + region.front, page) / page;
    const size_t length = (pages + 2) * page;
    uint8_t* base = TakeKept(length);
    const bool reused = base != nullptr;
    if (!reused) {
        base = static_cast<uint8_t*>(guard_os::Reserve(length));
        if (!base) return false;
        if (!guard_os::Open(base + page, pages * page)) {
            guard_os::Release(base, length);
            return false;
        }
    }
    region.base = base;
    region.length = length;
    region.data = base + page + pages * page - span;
    region.tail = span - region.size;
    // New pages are zero; kept ones hold what their last block left.
    if (reused) std::memset(region.data, 0, region.size);
    return true;
}

bool MakeOnHeap(Region& region, size_t span) {
    region.front = RoundUp(kGuardFront, region.alignment);
    region.tail = span - region.size + kGuardFront;
    const size_t bytes = region.front + region.size + region.tail;
    void* base = ::operator new(bytes, std::align_val_t{region.alignment}, std::nothrow);
    if (!base) return false;
    region.base = static_cast<uint8_t*>(base);
    region.length = 0;
    region.data = region.base + region.front;
    std::memset(region.data, 0, region.size);
    return true;
}

void Link(Region& region) {
    region.previous = nullptr;
    region.next = live_paged;
    if (live_paged) live_paged->previous = &region;
    live_paged = &region;
}

void Unlink(Region& region) {
    if (region.previous) region.previous->next = region.next;
    else live_paged = region.next;
    if (region.next) region.next->previous = region.previous;
}

void Destroy(Region* region) {
    if (!region) return;
    if (region->watched != kNotWatched) watched[region->watched] = nullptr;
    if (region->length) {
        Unlink(*region);
        --paged_count;
        if (!Keep(region->base, region->length)) guard_os::Release(region->base, region->length);
    } else {
        ::operator delete(region->base, std::align_val_t{region->alignment});
    }
    --live_count;
    delete region;
}

// The changed pattern byte nearest the block: after it, then before it.
bool ChangedTail(const Region& region, int64_t& offset) {
    const uint8_t* tail = region.data + region.size;
    for (size_t i = 0; i < region.tail; ++i)
        if (tail[i] != kPattern) {
            offset = static_cast<int64_t>(region.size + i);
            return true;
        }
    return false;
}

bool ChangedFront(const Region& region, int64_t& offset) {
    for (size_t i = 1; i <= region.front; ++i)
        if (region.data[-static_cast<ptrdiff_t>(i)] != kPattern) {
            offset = -static_cast<int64_t>(i);
            return true;
        }
    return false;
}

// Digits of a number, for the handler's path (no formatting library there).
size_t Decimal(int64_t value, char* out) {
    char digits[24];
    size_t count = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (count) out[length++] = digits[--count];
    return length;
}

void WriteError(std::string_view text) { guard_os::WriteAll(guard_os::Stream::Error, text.data(), text.size()); }

// The output buffer: big enough that a program's prints cost few writes, small enough to keep
// in the library's own memory.
char output[1 << 16];
size_t output_used = 0;

}  // namespace

GuardedBlock GuardedBlock::Make(size_t size, size_t alignment, const char* what) {
    const size_t page = guard_os::PageSize();
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > page) return {};
    // Leaves room for the rounding and the guard pages in the arithmetic below.
    if (size > SIZE_MAX / 2) return {};
    guard_os::InstallFatalHandlers();
    auto* region = new (std::nothrow) Region;
    if (!region) return {};
    region->size = size;
    region->alignment = alignment;
    region->what = what ? what : "a memory block";
    const size_t span = RoundUp(size, alignment);
    if (paged_count < guard_os::MostPagedBlocks() && MakePaged(*region, span, page)) {
        Link(*region);
        ++paged_count;
    } else if (!MakeOnHeap(*region, span)) {
        delete region;
        return {};
    }
    ++live_count;
    std::memset(region->data - region->front, kPattern, region->front);
    std::memset(region->data + region->size, kPattern, region->tail);
    GuardedBlock block;
    block.region_ = region;
    return block;
}

GuardedBlock::GuardedBlock(GuardedBlock&& other) noexcept : region_(other.region_) { other.region_ = nullptr; }

GuardedBlock& GuardedBlock::operator=(GuardedBlock&& other) noexcept {
    if (this != &other) {
        Destroy(region_);
        region_ = other.region_;
        other.region_ = nullptr;
    }
    return *this;
}

GuardedBlock::~GuardedBlock() { Destroy(region_); }

uint8_t* GuardedBlock::data() const { return region_ ? region_->data : nullptr; }

size_t GuardedBlock::size() const { return region_ ? region_->size : 0; }

bool GuardedBlock::paged() const { return region_ && region_->length != 0; }

void GuardedBlock::Watch() {
    if (!region_ || region_->watched != kNotWatched) return;
    try {
        watched.push_back(region_);
    } catch (const std::bad_alloc&) {
        return;  // not checked, then; the guard pages still are
    }
    region_->watched = watched.size() - 1;
}

std::optional<GuardBreach> GuardedBlock::Check() const {
    int64_t offset = 0;
    if (region_ && (ChangedTail(*region_, offset) || ChangedFront(*region_, offset)))
        return GuardBreach{region_->what, region_->size, offset, Access::Write};
    return std::nullopt;
}

size_t WatchMark() { return watched.size(); }

std::optional<GuardBreach> CheckWatchedBlocks(size_t since) {
    std::optional<GuardBreach> breach;
    for (size_t i = since; i < watched.size(); ++i) {
        Region* region = watched[i];
        if (!region) continue;
        region->watched = kNotWatched;
        int64_t offset = 0;
        if (!breach && (ChangedTail(*region, offset) || ChangedFront(*region, offset)))
            breach = GuardBreach{region->what, region->size, offset, Access::Write};
    }
    if (since < watched.size()) watched.resize(since);
    return breach;
}

void EndWithBreach(const GuardBreach& breach) {
    guard_internal::FlushOutputNow();
    char numbers[64];
    WriteError(context.head);
    WriteError(context.who.empty() ? std::string_view("the program") : context.who);
    WriteError(breach.access == Access::Write  ? " wrote"
               : breach.access == Access::Read ? " read"
                                               : " reached");
    WriteError(" outside ");
    WriteError(breach.what ? breach.what : "a memory block");
    WriteError(" of ");
    WriteError(std::string_view(numbers, Decimal(static_cast<int64_t>(breach.size), numbers)));
    WriteError(" bytes, at offset ");
    WriteError(std::string_view(numbers, Decimal(breach.offset, numbers)));
    WriteError(context.tail.empty() ? std::string_view("\n") : context.tail);
    guard_os::EndNow(1);
}

GuardContext SetGuardContext(GuardContext replacement) {
    const GuardContext previous = context;
    context = replacement;
    return previous;
}

size_t LiveGuardedBlocks() { return live_count; }

void guard_internal::ReportIfGuardFault(uintptr_t address, Access access) {
    const size_t page = guard_os::PageSize();
    for (const Region* region = live_paged; region; region = region->next) {
        const auto base = reinterpret_cast<uintptr_t>(region->base);
        const bool before = address - base < page;
        const bool after = address - (base + region->length - page) < page;
        if (!before && !after) continue;
        GuardBreach breach{region->what, region->size, 0, access};
        // A run of writes crosses the pattern first; its first changed byte is where it left the block.
        if (!(after ? ChangedTail(*region, breach.offset) : ChangedFront(*region, breach.offset)))
            breach.offset = static_cast<int64_t>(address) - static_cast<int64_t>(reinterpret_cast<uintptr_t>(region->data));
        else
            breach.access = Access::Write;
        EndWithBreach(breach);
    }
}

void guard_internal::FlushOutputNow() {
    // Taken before the write, so a fatal signal during it does not write the same bytes twice.
    const size_t used = output_used;
    output_used = 0;
    if (used) guard_os::WriteAll(guard_os::Stream::Output, output, used);
}

void WriteProgramOutput(std::string_view bytes) {
    if (bytes.size() > sizeof output - output_used) guard_internal::FlushOutputNow();
    if (bytes.size() >= sizeof output) {
        guard_os::WriteAll(guard_os::Stream::Output, bytes.data(), bytes.size());
        return;
    }
    std::memcpy(output + output_used, bytes.data(), bytes.size());
    output_used += bytes.size();
    static const bool terminal = guard_os::OutputIsTerminal();
    if (terminal && bytes.find('\n') != std::string_view::npos) guard_internal::FlushOutputNow();
}

void FlushProgramOutput() { guard_internal::FlushOutputNow(); }

void FlushProgramOutputOnEveryEnd() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    std::atexit([] { guard_internal::FlushOutputNow(); });
    guard_os::InstallFatalHandlers();
}

}  // namespace wqz_system
