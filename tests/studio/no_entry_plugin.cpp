// A shared library without the plug-in entry point.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int NotAPlugin() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 1; }
#endif
