#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// Where the C library is glibc and no sanitizer brings its own allocator, the test binary also
// takes over malloc and its relatives, so that allocations made by JUCE's HeapBlock or by C
// libraries (FFTW allocates scratch buffers with memalign) are counted too, not only those
// made through operator new.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define VELQUIST_COUNT_C_ALLOCATIONS 1
#endif
#else
#define VELQUIST_COUNT_C_ALLOCATIONS 1
#endif
#endif
#ifndef VELQUIST_COUNT_C_ALLOCATIONS
#define VELQUIST_COUNT_C_ALLOCATIONS 0
#endif

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t allocationsOnThisThread = 0;
thread_local std::size_t currentCounter = 0; // which counter is alive, so frees match it
thread_local std::size_t bytesAllocatedOnThisThread = 0;
thread_local std::size_t bytesFreedOnThisThread = 0;

void noteAllocation() noexcept
{
    if (countingOnThisThread)
        ++allocationsOnThisThread;
}

// Every block from operator new carries a small header with its size and the counter that saw
// it, so that its free can be subtracted from the bytes that counter saw held.
struct BlockHeader
{
    std::size_t size;
    std::size_t counter; // 0 for none
};

// Keeps the payload as aligned as malloc's own blocks.
constexpr std::size_t headerBytes = alignof (std::max_align_t) > sizeof (BlockHeader)
                                        ? alignof (std::max_align_t)
                                        : sizeof (BlockHeader);

void* allocateOrNull (std::size_t size) noexcept
{
    if (!VELQUIST_COUNT_C_ALLOCATIONS)
        noteAllocation();
    auto* block = static_cast<unsigned char*> (std::malloc (headerBytes + (size == 0 ? 1 : size)));
    if (block == nullptr)
        return nullptr;
    auto* header = reinterpret_cast<BlockHeader*> (block);
    header->size = size;
    header->counter = countingOnThisThread ? currentCounter : 0;
    if (countingOnThisThread)
        bytesAllocatedOnThisThread += size;
    return block + headerBytes;
}

void* allocate (std::size_t size)
{
    if (void* p = allocateOrNull (size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    auto* block = static_cast<unsigned char*> (p) - headerBytes;
    const auto* header = reinterpret_cast<const BlockHeader*> (block);
    if (countingOnThisThread && header->counter == currentCounter)
        bytesFreedOnThisThread += header->size;
    std::free (block);
}
} // namespace

#if VELQUIST_COUNT_C_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size) __THROW
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) __THROW
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) __THROW
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) __THROW
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) __THROW
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) __THROW
    {
        noteAllocation();
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free (void* p) __THROW
    {
        __libc_free (p);
    }
}
#endif

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

// The no-throw forms too: the library's defaults would pair the sanitizer's allocator with our
// free().
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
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

namespace velquist::test
{

ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocationsOnThisThread = 0;
    bytesAllocatedOnThisThread = 0;
    bytesFreedOnThisThread = 0;
    ++currentCounter;
    countingOnThisThread = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    countingOnThisThread = false;
}

std::size_t ScopedAllocationCounter::getCount() const noexcept
{
    return allocationsOnThisThread;
}

std::size_t ScopedAllocationCounter::getBytesAllocated() const noexcept
{
    return bytesAllocatedOnThisThread;
}

std::size_t ScopedAllocationCounter::getBytesHeld() const noexcept
{
    return bytesAllocatedOnThisThread - bytesFreedOnThisThread;
}

bool ScopedAllocationCounter::countsCAllocations() noexcept
{
    return VELQUIST_COUNT_C_ALLOCATIONS != 0;
}

} // namespace velquist::test
