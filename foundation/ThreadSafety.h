// Clang's thread-safety annotations: which lock guards a field, which lock a
// function expects held, which lock is taken before which. With
// -Wthread-safety clang checks them at every access (the order with
// -Wthread-safety-beta); other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QLN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QLN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QLN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QLN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QLN_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRED_BEFORE(...) QLN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) QLN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QLN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QLN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QLN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QLN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QLN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that hands out a lock: holding what it returns is holding the lock.
#define RETURN_CAPABILITY(x) QLN_THREAD_ANNOTATION(lock_returned(x))
// A function that states that the caller holds the lock, where the analysis
// cannot follow it there (a callback); it checks nothing at run time.
#define ASSERT_CAPABILITY(x) QLN_THREAD_ANNOTATION(assert_capability(x))
