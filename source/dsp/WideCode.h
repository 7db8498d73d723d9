#pragma once

#include <juce_dsp/juce_dsp.h>

// The hottest loops are built a second time for x86 CPUs with AVX2: with its three-operand
// forms and wider registers they take a fifth fewer instructions, and the saturation's shaper
// runs eight values at a time instead of four. The wide forms use no fused multiply-add,
// and the compiler reorders no sum on its own, so both forms give the same bits. GCC and Clang
// only (MSVC has no per-function target), not on Windows (MinGW's GCC cannot align the stack
// for the wide registers it spills), and never in a build without SIMD.
#if JUCE_INTEL && (JUCE_GCC || JUCE_CLANG) && !JUCE_WINDOWS && JUCE_USE_SIMD
#define VELQUIST_WIDE_CODE 1
// Flattened, so that everything the wide entry point calls in its own file is built wide too.
#define VELQUIST_WIDE_ENTRY __attribute__ ((target ("avx2"), flatten))
#else
#define VELQUIST_WIDE_CODE 0
#define VELQUIST_WIDE_ENTRY
#endif

namespace velquist
{

/** Whether the wide forms of the DSP's hot loops can run here. Each DSP object asks once, when
    it is constructed (the first question reads the CPU's features: not on the audio thread). */
class WideCode
{
public:
    /** Built with the wide forms, not switched off, and the CPU and OS run AVX2. */
    static bool isUsable() noexcept;

    /** Tests: objects constructed while this is false take the build's own forms. */
    static void setAllowed (bool allowed) noexcept;
};

} // namespace velquist
