// For tests: UNDER_ADDRESS_SANITIZER is defined in an AddressSanitizer
// build, whose own crash handler ends a process in a way of its own.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
