#include "pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qtml_engine {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

// Blocks of a huge page or more start on a huge-page boundary and ask for huge pages, so the
// first touch of a large world faults a few times instead of once every 4 KB; the advice is
// only advice, and small pages serve where the system declines.
void* MapZeroedPages(size_t bytes) {
    if (bytes < kHugePage) {
        void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return base == MAP_FAILED ? nullptr : base;
    }
    const size_t span = bytes + kHugePage;
    if (span < bytes) return nullptr;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const uintptr_t end = aligned + ((bytes + page - 1) & ~(page - 1));
    if (aligned > start) munmap(raw, aligned - start);
    if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void UnmapPages(void* base, size_t bytes) {
    munmap(base, bytes);
}

}  // namespace qtml_engine
