// Linked into every binary that plays through OpenAL or draws through Mesa's
// EGL under ThreadSanitizer.
//
// OpenAL's mixer thread and the calls that change a context or close the
// device synchronise inside the library with atomics that ThreadSanitizer
// does not see (the library is not instrumented); what it reports there
// through its memcpy interceptor is no race of ours. The same holds for
// llvmpipe's rasteriser threads inside Mesa's driver, its EGL library and
// LLVM's code generator, and the unwinder's frame registry that LLVM's
// compiled shaders enter (libgcc_s), whose locks it also sees only in part
// (taken, but released where it cannot see): the lock orders and double
// locks it then reports with a view's lock are of its own making. The
// same goes for the X libraries' display and connection locks (libX11,
// libxcb), which a view on a window takes with a view's or the pool's lock
// held: their lock orders and double locks are left out, their races not.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libopenal.so.1\n"
           "called_from_lib:swrast_dri.so\n"
           "called_from_lib:libEGL_mesa.so.0\n"
           "called_from_lib:libglapi.so.0\n"
           "called_from_lib:libLLVM-15.so.1\n"
           "called_from_lib:libgcc_s.so.1\n"
           "deadlock:libLLVM-15.so.1\n"
           "deadlock:swrast_dri.so\n"
           "deadlock:libX11.so.6\n"
           "mutex:libX11.so.6\n"
           "deadlock:libxcb.so.1\n"
           "mutex:libxcb.so.1\n";
}
#endif
#endif
