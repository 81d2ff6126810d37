// SPDX-License-Identifier: GPL-3.0-or-later
// What the address sanitizer reads before its options from the environment, in this executable
// alone. The HTTP library's threads leave OpenSSL's per-thread state behind at exit, a leak that
// scripts/sanitizers/lsan.supp suppresses by the OpenSSL frames of its allocation: OpenSSL keeps
// no frame pointers, so only the slower unwinder records those frames.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
