// ThreadSanitizer cannot see that a write to an eventfd and a read of it order
// memory the way a kernel event does. These marks tell it, so that a hand-over
// through an event is checked like one through a mutex.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TARNIX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNIX_TSAN 1
#endif
#endif

#ifdef TARNIX_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define TARNIX_HAPPENS_BEFORE(addr) __tsan_release(addr)
#define TARNIX_HAPPENS_AFTER(addr) __tsan_acquire(addr)
#else
#define TARNIX_HAPPENS_BEFORE(addr) ((void)(addr))
#define TARNIX_HAPPENS_AFTER(addr) ((void)(addr))
#endif
