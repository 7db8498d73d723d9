#pragma once

#include <cstddef>

namespace velquist::test
{

/** Counts heap allocations made on the calling thread while an instance is alive. The global
    operator new of the test binary reports to it. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;
};

} // namespace velquist::test
