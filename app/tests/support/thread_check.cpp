// Linked into every test program: a test that starts a thread fails unless its program carries
// the CTest label "threads", which the ThreadSanitizer build runs (QOR_TEST_THREADS is set for
// those). Threads are counted where every one begins, in pthread_create.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QOR_THREAD_SANITIZER 1
#endif

// ThreadSanitizer has its own pthread_create and runs only the labelled tests.
#ifndef QOR_THREAD_SANITIZER

namespace {

std::atomic<int> threads_started{0};

class ThreadLabelCheck : public testing::Environment {
public:
    void TearDown() override {
        const char* labelled = std::getenv("QOR_TEST_THREADS");
        if (threads_started > 0 && (labelled == nullptr || std::string_view(labelled) != "1")) {
            ADD_FAILURE() << threads_started
                          << " threads started, but this test program has no CTest label "
                             "\"threads\": give it THREADS (or its stem in THREADED) in its "
                             "CMakeLists.txt, so that the ThreadSanitizer build runs it";
        }
    }
};

[[maybe_unused]] testing::Environment* const check =
    testing::AddGlobalTestEnvironment(new ThreadLabelCheck);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    threads_started.fetch_add(1, std::memory_order_relaxed);
    return next(thread, attributes, start, argument);
}

#endif
