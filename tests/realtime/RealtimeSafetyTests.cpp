#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <new>

// Every allocation function of the program is replaced here and forwards to the C library's
// own allocator. Calls are counted only on a thread that has switched counting on, and only
// while it is on, so the test thread measures processBlock and nothing else. The C functions
// are replaced too because JUCE's containers allocate with malloc, not with new.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
struct AllocationCounts
{
    long news = 0;    // operator new, every form
    long mallocs = 0; // malloc, calloc, realloc and the aligned C forms
    long frees = 0;   // operator delete and free, of a non-null pointer

    long allocations() const { return news + mallocs; }
};

thread_local bool counting = false;
thread_local AllocationCounts counts;

void countFree (void* p)
{
    if (counting && p != nullptr)
        ++counts.frees;
}

void* allocateForNew (size_t size, size_t alignment = 0)
{
    if (counting)
        ++counts.news;

    if (size == 0)
        size = 1;

    return alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size) : __libc_malloc (size);
}

void* allocateOrThrow (size_t size, size_t alignment = 0)
{
    if (auto* p = allocateForNew (size, alignment))
        return p;

    throw std::bad_alloc();
}

void deallocate (void* p)
{
    countFree (p);
    __libc_free (p);
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    if (counting)
        ++counts.mallocs;
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    if (counting)
        ++counts.mallocs;
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    if (counting)
        ++counts.mallocs;
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    if (counting)
        ++counts.mallocs;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    return memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    *result = memalign (alignment, size);
    return *result != nullptr || size == 0 ? 0 : ENOMEM;
}

void free (void* p)
{
    deallocate (p);
}
}

void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return allocateForNew (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return allocateForNew (size); }
void* operator new (size_t size, std::align_val_t a) { return allocateOrThrow (size, (size_t) a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateOrThrow (size, (size_t) a); }
void* operator new (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateForNew (size, (size_t) a); }
void* operator new[] (size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateForNew (size, (size_t) a); }

void operator delete (void* p) noexcept { deallocate (p); }
void operator delete[] (void* p) noexcept { deallocate (p); }
void operator delete (void* p, size_t) noexcept { deallocate (p); }
void operator delete[] (void* p, size_t) noexcept { deallocate (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { deallocate (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { deallocate (p); }
void operator delete (void* p, std::align_val_t) noexcept { deallocate (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { deallocate (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { deallocate (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { deallocate (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate (p); }

namespace
{
// Every section, the downtune and the tuner on; 256-sample blocks of a 55 Hz tone at 48 kHz,
// so the tuner analyses about every 19th block.
class AudioThread : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    void SetUp() override
    {
        for (auto* id : { "downTuneOn", "tunerOn", "gateOn", "compressorOn", "distortionOn", "eqOn" })
            set (id, 1.0f);

        processor.prepareToPlay (sampleRate, blockSize);
    }

    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void fillNextBlock()
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i, ++position)
            buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) position / sampleRate));
    }

    // The allocations of one processBlock call on this thread.
    AllocationCounts countedBlock()
    {
        fillNextBlock();

        counts = {};
        counting = true;
        processor.processBlock (buffer, midi);
        counting = false;
        return counts;
    }

    // Blocks enough for every lazy first-time set-up inside the chain.
    void settle()
    {
        for (int b = 0; b < 8; ++b)
            countedBlock();
    }

    TamselAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    long position = 0;
};
} // namespace

TEST_F (AudioThread, AllocatesNothingWithTheEqualiserOff)
{
    set ("eqOn", 0.0f);
    settle();

    // 200 blocks hold about ten tuner analyses.
    for (int b = 0; b < 200; ++b)
    {
        const auto block = countedBlock();
        ASSERT_EQ (block.allocations(), 0) << "block " << b;
        ASSERT_EQ (block.frees, 0) << "block " << b;
    }

    EXPECT_GT (processor.getDetectedFrequencyHz(), 0.0f);
}

TEST_F (AudioThread, AllocatesOnlyTheEqualiserCoefficientsWhileItIsOn)
{
    // Per band: the maker's new coefficient object and its coefficient array, then the copy of
    // that array into the band's shared coefficients; all three are freed in the same block.
    constexpr long newsPerBlock = 4;
    constexpr long mallocsPerBlock = 8;

    settle();

    const float bassSettings[] = { -12.0f, -3.5f, 0.0f, 4.0f, 12.0f };

    for (const auto bassMoves : { false, true })
    {
        for (int b = 0; b < 200; ++b)
        {
            if (bassMoves)
                set ("bass", bassSettings[b % 5]);

            const auto block = countedBlock();
            ASSERT_EQ (block.news, newsPerBlock) << "block " << b << (bassMoves ? ", bass moving" : "");
            ASSERT_EQ (block.mallocs, mallocsPerBlock) << "block " << b << (bassMoves ? ", bass moving" : "");
            ASSERT_EQ (block.frees, newsPerBlock + mallocsPerBlock) << "block " << b << (bassMoves ? ", bass moving" : "");
        }
    }
}

TEST_F (AudioThread, ProcessesWhileOtherThreadsHoldTheProcessorsLockAndTheMessageThread)
{
    // A tuner analysis is due in the block below: the ring is full and the interval nearly over.
    for (int b = 0; b < 18; ++b)
        countedBlock();

    fillNextBlock();
    const auto before = processor.getDetectedFrequencyHz();
    std::future<void> done;

    {
        // This thread is the message thread; it is kept waiting here, and it holds the lock
        // that a host takes around processing.
        const juce::ScopedLock hold (processor.getCallbackLock());
        done = std::async (std::launch::async, [this] { processor.processBlock (buffer, midi); });
        EXPECT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    }

    done.wait();
    EXPECT_EQ (before, 0.0f);
    EXPECT_GT (processor.getDetectedFrequencyHz(), 0.0f);
}
