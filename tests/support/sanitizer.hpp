#pragma once

namespace test_support {

// AddressSanitizer keeps freed memory in quarantine and shadows the rest, so
// a bound on the program's own resident memory only holds without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitized = true;
#else
constexpr bool address_sanitized = false;
#endif
#else
constexpr bool address_sanitized = false;
#endif

} // namespace test_support
