// A library that loads but offers no engine table: what the client must refuse and let go.
extern "C" __attribute__((visibility("default"))) int NotAnEngine() { return 0; }
