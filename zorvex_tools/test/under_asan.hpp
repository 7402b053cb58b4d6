// Defines ZORVEX_UNDER_ASAN in AddressSanitizer builds (gcc and clang), where the end-to-end
// tests do less work and skip checks whose figures the sanitizer distorts.
#ifndef ZORVEX_TOOLS_TEST_UNDER_ASAN_HPP
#define ZORVEX_TOOLS_TEST_UNDER_ASAN_HPP

#if defined(__SANITIZE_ADDRESS__)
#define ZORVEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVEX_UNDER_ASAN 1
#endif
#endif

#endif  // ZORVEX_TOOLS_TEST_UNDER_ASAN_HPP
