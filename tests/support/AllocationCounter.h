#pragma once

#include <cstdint>

/** Counts the calls of operator new made on the calling thread while a scope
    is alive; other threads and the rest of the test binary are not disturbed.
    A failing scope makes every such allocation throw std::bad_alloc instead,
    to see what code does when memory runs out. */
namespace allocation_counter
{
    class Scope
    {
    public:
        enum class Mode { count, fail };

        explicit Scope (Mode mode = Mode::count);
        ~Scope();

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        /** Allocations attempted on this thread since the scope began. */
        int64_t allocations() const;

    private:
        int64_t start;
        Mode previousMode;
        bool wasActive;
    };
}
