#include "StereoReverb.h"

#include "SampleRates.h"

#include <algorithm>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#if JUCE_INTEL
#include <xmmintrin.h>
#endif

namespace velquist
{

namespace
{
// The framework's Freeverb tunings at 44.1 kHz, in samples; the right channel's lines are
// longer by the stereo spread.
constexpr int combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr int allPassTunings[] = { 556, 441, 341, 225 };
constexpr int stereoSpread = 23;
constexpr int tuningRate = 44100;

constexpr float roomSize = 0.62f;
constexpr float dampingAmount = 0.42f;
constexpr float wetLevel = 1.0f;
constexpr float dryLevel = 0.0f;
constexpr float width = 1.0f;

void resize (std::vector<float>& buffer, int& index, int size)
{
    // The framework restarts a line's position only when its length changes.
    if ((int) buffer.size() != size)
        index = 0;
    buffer.assign ((size_t) size, 0.0f);
}

#if JUCE_INTEL
/** A channel's eight combs over the whole fours at the start of a run that no line end
    splits: the run's positions in the lines, its input and sum, and the damping states, read
    and left for the rest of the run. Returns how many samples it ran. */
int runCombsFourSamplesAtATime (float* const* at, const float* in, float* sum, float* last, int run,
                                float damping, float feedback) noexcept
{
    // Each comb's next four samples in one register, turned so that a register holds one
    // sample of four combs for their damping recursions, and back. The channel's two groups
    // of four run side by side, their recursions independent; the combs' registers join the
    // sum in the framework's order, comb 0 first, four samples at once.
    const __m128 keepV = _mm_set1_ps (1.0f - damping);
    const __m128 dampingV = _mm_set1_ps (damping);
    const __m128 feedbackV = _mm_set1_ps (feedback);
    const __m128 undenormal = _mm_set1_ps (0.1f); // JUCE_UNDENORMALISE, lane by lane
    __m128 state[2] = { _mm_loadu_ps (last), _mm_loadu_ps (last + 4) };

    int j = 0;
    for (; j + 4 <= run; j += 4)
    {
        __m128 total = _mm_setzero_ps();
        for (size_t g = 0; g < 2; ++g)
        {
            float* const* line = at + 4 * g;
            __m128 v[4];
            for (size_t c = 0; c < 4; ++c)
            {
                v[c] = _mm_loadu_ps (line[c] + j);
                total = _mm_add_ps (total, v[c]);
            }
            _MM_TRANSPOSE4_PS (v[0], v[1], v[2], v[3]);
            for (size_t t = 0; t < 4; ++t)
            {
                state[g] = _mm_add_ps (_mm_mul_ps (v[t], keepV), _mm_mul_ps (state[g], dampingV));
                state[g] = _mm_sub_ps (_mm_add_ps (state[g], undenormal), undenormal);
                const __m128 temp =
                    _mm_add_ps (_mm_set1_ps (in[j + (int) t]), _mm_mul_ps (state[g], feedbackV));
                v[t] = _mm_sub_ps (_mm_add_ps (temp, undenormal), undenormal);
            }
            _MM_TRANSPOSE4_PS (v[0], v[1], v[2], v[3]);
            for (size_t c = 0; c < 4; ++c)
                _mm_storeu_ps (line[c] + j, v[c]);
        }
        _mm_storeu_ps (sum + j, total);
    }

    _mm_storeu_ps (last, state[0]);
    _mm_storeu_ps (last + 4, state[1]);
    return j;
}
#endif

} // namespace

void StereoReverb::runCombs (size_t channel, const float* in, int n) noexcept
{
    constexpr auto lineCount = (size_t) numCombs;
    const float keep = 1.0f - damping;
    float* buffer[lineCount];
    int size[lineCount], index[lineCount];
    float last[lineCount];
    for (size_t c = 0; c < lineCount; ++c)
    {
        auto& line = combs[channel][c];
        buffer[c] = line.buffer.data();
        size[c] = (int) line.buffer.size();
        index[c] = line.index;
        last[c] = line.last;
    }
    float* sum = wetSum[channel].data();

    for (int i = 0; i < n;)
    {
        // Up to the next line end no position wraps, so the loops below need no test.
        int run = n - i;
        for (size_t c = 0; c < lineCount; ++c)
            run = std::min (run, size[c] - index[c]);

        float* at[lineCount];
        for (size_t c = 0; c < lineCount; ++c)
            at[c] = buffer[c] + index[c];

        int j = 0;
#if JUCE_INTEL
        static_assert (numCombs == 8);
        j = runCombsFourSamplesAtATime (at, in + i, sum + i, last, run, damping, feedback);
#endif
        for (; j < run; ++j)
        {
            const float x = in[i + j];
            float total = 0.0f; // the outputs join it in order, comb 0 first
            for (size_t c = 0; c < lineCount; ++c)
            {
                const float out = at[c][j];
                last[c] = (out * keep) + (last[c] * damping);
                JUCE_UNDENORMALISE (last[c]);
                float temp = x + (last[c] * feedback);
                JUCE_UNDENORMALISE (temp);
                at[c][j] = temp;
                total += out;
            }
            sum[i + j] = total;
        }

        i += run;
        for (size_t c = 0; c < lineCount; ++c)
        {
            index[c] += run;
            if (index[c] == size[c])
                index[c] = 0;
        }
    }

    for (size_t c = 0; c < lineCount; ++c)
    {
        auto& line = combs[channel][c];
        line.index = index[c];
        line.last = last[c];
    }
}

void StereoReverb::prepare (double sampleRate)
{
    // Served rates keep every line length (rate x tuning) well inside an int.
    const int intSampleRate = (int) servedSampleRate (sampleRate);
    for (int i = 0; i < numCombs; ++i)
    {
        auto& l = combs[0][(size_t) i];
        auto& r = combs[1][(size_t) i];
        resize (l.buffer, l.index, (intSampleRate * combTunings[i]) / tuningRate);
        resize (r.buffer, r.index, (intSampleRate * (combTunings[i] + stereoSpread)) / tuningRate);
    }
    for (int i = 0; i < numAllPasses; ++i)
    {
        auto& l = allPasses[0][(size_t) i];
        auto& r = allPasses[1][(size_t) i];
        resize (l.buffer, l.index, (intSampleRate * allPassTunings[i]) / tuningRate);
        resize (r.buffer, r.index, (intSampleRate * (allPassTunings[i] + stereoSpread)) / tuningRate);
    }

    // The framework's scale factors, in the framework's operation order.
    const float wet = wetLevel * 3.0f;
    dryGain = dryLevel * 2.0f;
    wetGain1 = 0.5f * wet * (1.0f + width);
    wetGain2 = 0.5f * wet * (1.0f - width);
    inputGain = 0.015f;
    damping = dampingAmount * 0.4f;
    feedback = roomSize * 0.28f + 0.7f;

    reset();
}

void StereoReverb::reset() noexcept
{
    for (auto& channel : combs)
        for (auto& line : channel)
        {
            std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
            line.last = 0.0f;
        }
    for (auto& channel : allPasses)
        for (auto& line : channel)
            std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
}

void StereoReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (combs[0][0].buffer.empty())
        return;

    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int n = std::min (pieceLength, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        for (int i = 0; i < n; ++i)
            input[(size_t) i] = (l[i] + r[i]) * inputGain;
        for (size_t ch = 0; ch < 2; ++ch)
            runCombs (ch, input.data(), n);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            float* x = wetSum[ch].data();
            for (auto& line : allPasses[ch])
            {
                float* buffer = line.buffer.data();
                const int size = (int) line.buffer.size();
                int index = line.index;
                for (int i = 0; i < n;)
                {
                    // Up to the line end no position wraps, so the loop below needs no test.
                    const int run = std::min (n - i, size - index);
                    float* at = buffer + index;
                    float* io = x + i;
                    for (int j = 0; j < run; ++j)
                    {
                        const float buffered = at[j];
                        float temp = io[j] + (buffered * 0.5f);
                        JUCE_UNDENORMALISE (temp);
                        at[j] = temp;
                        io[j] = buffered - io[j];
                    }
                    i += run;
                    index += run;
                    if (index == size)
                        index = 0;
                }
                line.index = index;
            }
        }

        for (int i = 0; i < n; ++i)
        {
            const float outL = wetSum[0][(size_t) i];
            const float outR = wetSum[1][(size_t) i];
            l[i] = outL * wetGain1 + outR * wetGain2 + l[i] * dryGain;
            r[i] = outR * wetGain1 + outL * wetGain2 + r[i] * dryGain;
        }
    }
}

} // namespace velquist
