// Placeholder; the entry point lands with the class registration.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(void* (*)(const char*)) {}
