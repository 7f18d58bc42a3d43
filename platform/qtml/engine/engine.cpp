// The engine's exports: the table of operations for the client, and the test interface.
#include "copy_bits.h"
#include "device_context.h"
#include "engine_table.h"
#include "faults/faults.h"
#include "resample.h"
#include "state.h"

#if defined(_WIN32)
#define QTML_ENGINE_EXPORT __declspec(dllexport)
#else
#define QTML_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Every operation first takes back what was drawn through the ports' drawing contexts, so
// whatever it reads or writes of a world includes that drawing.
#define QTML_DRAWN_ENTRY(result, name, parameters, arguments, missing) \
    result QTML_CALL Drawn##name parameters {                          \
        qtml_engine::TakeBackDrawing();                                \
        return ::name arguments;                                       \
    }
// The same operation list generates these wrappers and, below, the table's entries, so an
// operation added to it reaches both, and the order of the list is the order of the table's
// pointers.
QTML_OPERATIONS(QTML_DRAWN_ENTRY)
#undef QTML_DRAWN_ENTRY

constexpr QTMLEngineTable kTable = {
    sizeof(QTMLEngineTable),
#define QTML_TABLE_ENTRY(result, name, parameters, arguments, missing) &Drawn##name,
    QTML_OPERATIONS(QTML_TABLE_ENTRY)
#undef QTML_TABLE_ENTRY
};

}  // namespace

extern "C" QTML_ENGINE_EXPORT const QTMLEngineTable* QTML_CALL QTMLGetEngineTable(void) {
    // The table is a constant with static storage, so the pointer needs no release and every call
    // returns the same one; its first field holds the table's own size.
    return &kTable;
}

extern "C" QTML_ENGINE_EXPORT void QTML_CALL QTMLEngineGetCounters(QTMLEngineCounters* counters) {
    if (!counters) return;
    const qtml_engine::EngineState& state = qtml_engine::State();
    *counters = state.counters;
    // The cache keeps its own figures, so they are filled into the caller's copy after the whole
    // struct is assigned; done earlier, the assignment would overwrite them.
    counters->cached_runs = state.page_cache.runs();
    counters->cached_bytes = static_cast<int32_t>(state.page_cache.bytes());
}

extern "C" QTML_ENGINE_EXPORT void QTML_CALL QTMLEngineReset(void) {
    qtml_engine::ResetEngine();
}

extern "C" QTML_ENGINE_EXPORT void QTML_CALL QTMLEngineFailAllocationAfter(int32_t successes) {
    faults::FailAfter(faults::Layer::Engine, successes);
}

extern "C" QTML_ENGINE_EXPORT void QTML_CALL QTMLEngineReferenceCopyBits(const BitMap* source_bits,
                                                                         const BitMap* destination_bits,
                                                                         const Rect* source_rect,
                                                                         const Rect* destination_rect) {
    // This export is not reached through a Drawn wrapper, so it has to take back pending drawing
    // itself; without this the copy could read pixels that lack what was drawn through a device
    // context.
    qtml_engine::TakeBackDrawing();
    qtml_engine::CopyWorldBits(source_bits, destination_bits, source_rect, destination_rect, srcCopy,
                               qtml_engine::Path::GeneralOnly);
}

extern "C" QTML_ENGINE_EXPORT int32_t QTML_CALL QTMLEngineSelectKernels(int32_t level) {
    const auto chosen = qtml_engine::SupportedLevel(static_cast<qtml_engine::KernelLevel>(level));
    // What is stored and returned is the level SupportedLevel settled on, not the one requested,
    // so a caller learns from the result which kernels are in effect.
    qtml_engine::State().kernel_level = static_cast<int32_t>(chosen);
    return static_cast<int32_t>(chosen);
}
