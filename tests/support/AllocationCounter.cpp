/*
 * Built on malloc, posix_memalign and free. Three thread-local values drive every form of operator
 * new: a flag for counting, a flag for failing and a running count. Each Scope saves the flags it
 * finds and restores them when it ends, so scopes nest, and allocations() reports the count since
 * that scope began.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions for the whole test binary. They
// only count (or fail) on a thread that has a scope alive; everywhere else
// they are plain malloc and free.
namespace
{
    thread_local bool active = false;
    thread_local bool failing = false;
    // Never reset: each scope measures from the value it saw at its start, so a start of 40 and a
    // count of 47 give 7.
    thread_local int64_t count = 0;

    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        if (active)
        {
            // Counted before failing, so an allocation refused in fail mode still counts as
            // attempted.
            ++count;

            if (failing)
                throw std::bad_alloc();
        }

        // A zero-byte request must still return a distinct non-null pointer, so one byte is taken.
        if (size == 0)
            size = 1;

        void* p = nullptr;

        // Alignments beyond what malloc guarantees go to posix_memalign.
        if (alignment > alignof (std::max_align_t))
        {
            if (posix_memalign (&p, alignment, size) != 0)
                p = nullptr;
        }
        else
        {
            p = std::malloc (size);
        }

        // Failure is reported by throwing, as plain operator new must do.
        if (p == nullptr)
            throw std::bad_alloc();

        return p;
    }

    void* allocateNoThrow (std::size_t size, std::size_t alignment = 0) noexcept
    {
        try
        {
            return allocate (size, alignment);
        }
        catch (...)
        {
            // The nothrow forms turn any failure, including a fail-mode throw, into a null return.
            return nullptr;
        }
    }
}

namespace allocation_counter
{
    Scope::Scope (Mode mode)
        : start (count), previousMode (failing ? Mode::fail : Mode::count), wasActive (active)
    {
        active = true;
        failing = mode == Mode::fail;
    }

    Scope::~Scope()
    {
        active = wasActive;
        // Puts back the enclosing scope's mode, so a count scope inside a fail scope turns failing
        // back on when it ends.
        failing = previousMode == Mode::fail;
    }

    int64_t Scope::allocations() const
    {
        return count - start;
    }
}

void* operator new (std::size_t size)                                         { return allocate (size); }
void* operator new[] (std::size_t size)                                       { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept         { return allocateNoThrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept       { return allocateNoThrow (size); }
void* operator new (std::size_t size, std::align_val_t a)                     { return allocate (size, static_cast<std::size_t> (a)); }
void* operator new[] (std::size_t size, std::align_val_t a)                   { return allocate (size, static_cast<std::size_t> (a)); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept   { return allocateNoThrow (size, static_cast<std::size_t> (a)); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateNoThrow (size, static_cast<std::size_t> (a)); }

// Memory from malloc and from posix_memalign can both go to free, so every delete form, sized or
// aligned, just frees.
void operator delete (void* p) noexcept                                       { std::free (p); }
void operator delete[] (void* p) noexcept                                     { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                          { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                        { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept                { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept              { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept                   { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept        { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept      { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept   { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
