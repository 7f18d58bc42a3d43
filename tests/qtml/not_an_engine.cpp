// A shared object without the engine's table.
extern "C" __attribute__((visibility("default"))) int NotAnEngine() { return 1; }
