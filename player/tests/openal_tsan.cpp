// Linked into every binary that plays through OpenAL under ThreadSanitizer.
//
// OpenAL's mixer thread and the calls that change a context or close the
// device synchronise inside the library with atomics that ThreadSanitizer
// does not see (the library is not instrumented); what it reports there
// through its memcpy interceptor is no race of ours.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libopenal.so.1\n";
}
#endif
#endif
