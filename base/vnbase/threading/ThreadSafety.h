// The annotations clang's -Wthread-safety checks: which capability (a mutex, a thread's role) guards
// a member, and which a function needs, takes or gives back. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define VN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VN_THREAD_ANNOTATION(x)
#endif

#define VN_CAPABILITY(name) VN_THREAD_ANNOTATION(capability(name))
#define VN_SCOPED_CAPABILITY VN_THREAD_ANNOTATION(scoped_lockable)
#define VN_GUARDED_BY(x) VN_THREAD_ANNOTATION(guarded_by(x))
#define VN_REQUIRES(...) VN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VN_ACQUIRE(...) VN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VN_RELEASE(...) VN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VN_ACQUIRE_SHARED(...) VN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VN_RELEASE_SHARED(...) VN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VN_ASSERT_CAPABILITY(x) VN_THREAD_ANNOTATION(assert_capability(x))
// For the few functions whose rule the annotations cannot say; the comment beside it says it.
#define VN_NO_THREAD_SAFETY_ANALYSIS VN_THREAD_ANNOTATION(no_thread_safety_analysis)
