#pragma once

#include <cstdint>

/** Watches the heap and the mutexes of the whole process, on the threads that ask.

    The host executable defines the C allocation functions and pthread_mutex_lock
    and trylock, and forwards them to the C library (or to a sanitizer's runtime
    when one is in the process). A module loaded into the process calls them
    through the same symbols, so while a thread has a Watch alive every
    allocation and every mutex it takes is seen, whoever makes it, together with
    the call stack it came from. */
namespace allocation_hook
{
    struct Counts
    {
        int64_t allocations = 0;
        int64_t locks = 0;
    };

    /** One watched allocation or lock and the call stack it came from. */
    struct Event
    {
        static constexpr int maximumDepth = 24;

        bool isLock;
        const void* mutex;
        void* frames[maximumDepth];
        int depth;
    };

    constexpr int maximumEvents = 32;

    /** Counts (and traces) on the calling thread for as long as it lives. Never allocates. */
    class Watch
    {
    public:
        Watch() noexcept;
        ~Watch();

        Watch (const Watch&) = delete;
        Watch& operator= (const Watch&) = delete;
    };

    /** Everything counted on the calling thread so far. */
    Counts countsOnThisThread() noexcept;

    /** The events watched on this thread since the last call, up to maximumEvents of
        them (the counts go on beyond that); clears them. */
    int takeEvents (Event* out, int capacity) noexcept;

    /** Loads the unwinder, so that tracing later allocates nothing itself. */
    void prepareTracing() noexcept;
}
