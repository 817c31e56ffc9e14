// Linked into the binaries that open an SDL window or lay out text through
// fontconfig under AddressSanitizer.
//
// The display's libraries keep blocks for the life of the process that
// nothing frees at exit: D-Bus's connection to the session bus that SDL
// opens with its video, and fontconfig's default configuration and caches,
// made at the first match. Their leaks at exit are left out; every other
// leak is still reported.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so.3\n"
           "leak:libfontconfig.so.1\n";
}
#endif
#endif
