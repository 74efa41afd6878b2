// Clang's thread-safety annotations: which lock guards a field, which lock a
// function expects held. With -Wthread-safety clang checks them at every
// access; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QLN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QLN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QLN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QLN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QLN_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) QLN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QLN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QLN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QLN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QLN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QLN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
