/*
 * Replaces the process's C allocation functions and its pthread mutex lock and trylock with
 * versions that first note the call on the calling thread and then forward it to a sanitizer's
 * interceptor, when that weak symbol resolved, or else to the C library's own entry points. Noting
 * happens only while the thread's watch depth is above zero, which Watch objects raise and lower.
 * Each noted call bumps a running count and, while fewer than maximumEvents are stored, appends an
 * event with its backtrace. takeEvents drains the stored events but leaves the counts growing.
 */
#include "AllocationHook.h"

#include <cerrno>
#include <cstddef>
#include <execinfo.h>
#include <pthread.h>

// The real functions: a sanitizer's runtime when one is in the process (its
// interceptors are found through weak references, resolved when the program
// loads), else the C library's own entry points.
extern "C"
{
    // Calling these directly rather than malloc and friends keeps the forwarders below from
    // calling back into themselves.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);

    // Weak references have a null address when no runtime defines them, which is what each
    // forwarder tests on every call.
    void* __interceptor_malloc (size_t) __attribute__ ((weak));
    void* __interceptor_calloc (size_t, size_t) __attribute__ ((weak));
    void* __interceptor_realloc (void*, size_t) __attribute__ ((weak));
    void* __interceptor_memalign (size_t, size_t) __attribute__ ((weak));
    void* __interceptor_valloc (size_t) __attribute__ ((weak));
    void* __interceptor_aligned_alloc (size_t, size_t) __attribute__ ((weak));
    int __interceptor_posix_memalign (void**, size_t, size_t) __attribute__ ((weak));
    int __interceptor_pthread_mutex_lock (pthread_mutex_t*) __attribute__ ((weak));
    int __interceptor_pthread_mutex_trylock (pthread_mutex_t*) __attribute__ ((weak));

    // The C library's mutex functions under the names it also exports them by.
    int glibcMutexLock (pthread_mutex_t*);
    int glibcMutexTrylock (pthread_mutex_t*);
    // Binding to the versioned library symbol sends the call to the library's mutex code instead
    // of this file's pthread_mutex_lock.
    __asm__ (".symver glibcMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");
    __asm__ (".symver glibcMutexTrylock,__pthread_mutex_trylock@GLIBC_2.2.5");
}

namespace
{
    // Plain thread-locals of the executable: reading them never allocates.
    thread_local int watching = 0;
    // Never reset, so the counts keep growing after events stop being stored or are taken.
    thread_local allocation_hook::Counts counts;
    thread_local allocation_hook::Event events[allocation_hook::maximumEvents];
    thread_local int numEvents = 0;
    // Set while backtrace runs: an allocation or lock it makes is still counted, but trace returns
    // at once instead of recursing.
    thread_local bool tracing = false;

    // The unwinder is loaded beforehand (prepareTracing), so tracing does not allocate.
    inline void trace (bool isLock, const void* mutex) noexcept
    {
        // With 32 events stored, later calls are counted but get no event until takeEvents empties
        // the array.
        if (numEvents >= allocation_hook::maximumEvents || tracing)
            return;

        tracing = true;
        auto& event = events[numEvents++];
        event.isLock = isLock;
        event.mutex = mutex;
        // backtrace returns how many frames it wrote, at most maximumDepth (24).
        event.depth = backtrace (event.frames, allocation_hook::Event::maximumDepth);
        tracing = false;
    }

    inline void noteAllocation() noexcept
    {
        // A depth rather than a flag, so nested Watches work: with two alive the value is 2, and
        // noting stops only after both are gone.
        if (watching > 0)
        {
            ++counts.allocations;
            trace (false, nullptr);
        }
    }

    inline void noteLock (const void* mutex) noexcept
    {
        if (watching > 0)
        {
            ++counts.locks;
            trace (true, mutex);
        }
    }

    bool isPowerOfTwo (size_t n) noexcept    { return n != 0 && (n & (n - 1)) == 0; }
}

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __interceptor_malloc != nullptr ? __interceptor_malloc (size) : __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __interceptor_calloc != nullptr ? __interceptor_calloc (count, size) : __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        // Every call counts once, whatever it does, including a null pointer or a zero size.
        return __interceptor_realloc != nullptr ? __interceptor_realloc (pointer, size) : __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __interceptor_memalign != nullptr ? __interceptor_memalign (alignment, size) : __libc_memalign (alignment, size);
    }

    void* valloc (size_t size)
    {
        noteAllocation();
        return __interceptor_valloc != nullptr ? __interceptor_valloc (size) : __libc_valloc (size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        // Without a sanitizer, aligned_alloc goes through the library's memalign.
        return __interceptor_aligned_alloc != nullptr ? __interceptor_aligned_alloc (alignment, size)
                                                      : __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();

        if (__interceptor_posix_memalign != nullptr)
            return __interceptor_posix_memalign (result, alignment, size);

        // Alignment must be a power of two and a multiple of the pointer size: with 8-byte
        // pointers, 16 passes, 4 fails the multiple test and 24 fails the power test. Errors are
        // returned rather than put in errno, and *result is left untouched.
        if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
            return EINVAL;

        auto* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        // Noted before the mutex is taken, so a lock that then blocks is still counted; trylock
        // counts whether or not it succeeds.
        noteLock (mutex);
        return __interceptor_pthread_mutex_lock != nullptr ? __interceptor_pthread_mutex_lock (mutex)
                                                           : glibcMutexLock (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        noteLock (mutex);
        return __interceptor_pthread_mutex_trylock != nullptr ? __interceptor_pthread_mutex_trylock (mutex)
                                                              : glibcMutexTrylock (mutex);
    }
}

namespace allocation_hook
{
    // The depth is thread-local, so only the constructing thread is watched, and the destructor
    // must run on that same thread.
    Watch::Watch() noexcept    { ++watching; }
    Watch::~Watch()            { --watching; }

    Counts countsOnThisThread() noexcept
    {
        return counts;
    }

    int takeEvents (Event* out, int capacity) noexcept
    {
        // Copies min(numEvents, capacity) events, but every stored one is discarded: with 10
        // stored and capacity 4, four come back and six are lost.
        const auto n = numEvents < capacity ? numEvents : capacity;

        for (int i = 0; i < n; ++i)
            out[i] = events[i];

        numEvents = 0;
        return n;
    }

    void prepareTracing() noexcept
    {
        // A four-frame backtrace is enough to make the library load; its result is thrown away.
        void* frames[4];
        (void) backtrace (frames, 4);
    }
}
