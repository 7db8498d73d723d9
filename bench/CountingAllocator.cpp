/*
 * Replaces the global operator new and delete of the binary so that a ScopedHeapCounter can report
 * what its thread allocated. The new forms go through allocate, which puts a Header in front of
 * the payload, and the delete forms go through release, which steps back to that Header. A
 * counter's constructor zeroes the thread-local totals and opens a new session number; its
 * destructor stops the counting. Blocks are tagged with the session that saw them, so a later free
 * is subtracted only from the session it belongs to.
 */
#include "CountingAllocator.h"

#include <cstdint>
#include <cstdlib>
#include <new>

// Every block carries a small header with its size and whether it was counted, so that frees
// can be subtracted from the bytes held.

namespace
{
struct Header
{
    std::size_t size;
    std::size_t session; // the counter that saw the allocation, 0 for none
};

// Keeps the payload as aligned as malloc's own blocks.
constexpr std::size_t headerBytes = alignof (std::max_align_t) > sizeof (Header) ? alignof (std::max_align_t)
                                                                                 : sizeof (Header);

thread_local bool counting = false;
// Incremented before counting starts, so a thread's first session is 1 and 0 stays free to mean
// "not counted".
thread_local std::size_t currentSession = 0;
thread_local std::size_t allocations = 0;
thread_local std::size_t bytesAllocated = 0;
thread_local std::size_t bytesFreed = 0;

void* allocate (std::size_t size)
{
    // A request for zero bytes still gets one payload byte, so the returned pointer lies inside
    // the block.
    auto* block = static_cast<unsigned char*> (std::malloc (headerBytes + (size == 0 ? 1 : size)));
    if (block == nullptr)
        throw std::bad_alloc();
    auto* header = reinterpret_cast<Header*> (block);
    header->size = size;
    header->session = counting ? currentSession : 0;
    if (counting)
    {
        ++allocations;
        bytesAllocated += size;
    }
    return block + headerBytes;
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    auto* block = static_cast<unsigned char*> (p) - headerBytes;
    const auto* header = reinterpret_cast<const Header*> (block);
    // A block from before this session must not be subtracted: the totals are unsigned and
    // getBytesHeld would wrap.
    if (counting && header->session == currentSession)
        bytesFreed += header->size;
    std::free (block);
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that left it would end the program; it becomes a
    // null return instead.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* p) noexcept
{
    release (p);
}

void operator delete[] (void* p) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

namespace velquist::bench
{

// Use one counter at a time on a thread, as a second one restarts the same totals.
ScopedHeapCounter::ScopedHeapCounter()
{
    allocations = 0;
    bytesAllocated = 0;
    bytesFreed = 0;
    ++currentSession;
    counting = true;
}

ScopedHeapCounter::~ScopedHeapCounter()
{
    counting = false;
}

std::size_t ScopedHeapCounter::getAllocations() const noexcept
{
    return allocations;
}

std::size_t ScopedHeapCounter::getBytesAllocated() const noexcept
{
    return bytesAllocated;
}

// With 100 and 40 bytes allocated and the 40 freed again, this gives 60.
std::size_t ScopedHeapCounter::getBytesHeld() const noexcept
{
    return bytesAllocated - bytesFreed;
}

} // namespace velquist::bench
