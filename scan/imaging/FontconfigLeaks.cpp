// Fontconfig, under Cairo's text, keeps its configuration for the life of the process and frees
// it only in FcFini, which a library must not call while others may still use it. A program that
// draws figures and runs under LeakSanitizer tells it to let that configuration be.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
