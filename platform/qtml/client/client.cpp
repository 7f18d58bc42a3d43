// Every QuickTime operation forwards to the engine's table. The engine is loaded on the first
// call; a failed load is not remembered, so the next call tries again.
#include <system/library.h>

#include "engine_table.h"

namespace qtml_client {
namespace {

const QTMLEngineTable* loaded_table = nullptr;

// QTML_ENGINE when it names a file, else QuickTime.qts beside the binary that holds the client.
std::string EnginePath() {
    std::string path = wqz_system::EnvironmentValue("QTML_ENGINE");
    if (!path.empty()) return path;
    const std::string folder = wqz_system::FolderOfBinaryAt(reinterpret_cast<const void*>(&EnginePath));
    return folder.empty() ? std::string() : folder + "QuickTime.qts";
}

const QTMLEngineTable* LoadEngine() {
    const std::string path = EnginePath();
    if (path.empty()) return nullptr;
    void* library = wqz_system::OpenLibrary(path);
    if (!library) return nullptr;
    auto get_table =
        reinterpret_cast<QTMLGetEngineTableProc>(wqz_system::FindSymbol(library, QTML_ENGINE_TABLE_SYMBOL));
    const QTMLEngineTable* table = get_table ? get_table() : nullptr;
    if (!table || table->size < sizeof(uint32_t)) {
        // Not an engine: let it go, or a later engine at the same path would find it in its place.
        wqz_system::CloseLibrary(library);
        return nullptr;
    }
    // An engine stays open for the life of the process: worlds and handles live in it.
    return table;
}

const QTMLEngineTable* Engine() {
    if (!loaded_table) loaded_table = LoadEngine();
    return loaded_table;
}

}  // namespace
}  // namespace qtml_client

// "engine" cannot clash with a parameter name: no operation has a parameter called so.
#define QTML_FORWARD(result, name, parameters, arguments, missing)                                     \
    extern "C" result QTML_CALL name parameters {                                                       \
        const QTMLEngineTable* engine = qtml_client::Engine();                                          \
        if (!engine || engine->size < offsetof(QTMLEngineTable, name) + sizeof(engine->name) ||       \
            !engine->name)                                                                              \
            return missing;                                                                             \
        return engine->name arguments;                                                                  \
    }
QTML_OPERATIONS(QTML_FORWARD)
#undef QTML_FORWARD
