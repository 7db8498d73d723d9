#include "StereoReverb.h"

#include "SampleRates.h"

#include <algorithm>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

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

} // namespace

void StereoReverb::runCombs (Line* lines, const float* in, float* sum, int n) const noexcept
{
    // Four combs at once: four independent recursions keep the processor busy, and the sum
    // stays in a register while the outputs join it in the framework's order (comb 0 first).
    const float keep = 1.0f - damping;
    float* buffer[combsPerRun];
    int size[combsPerRun], index[combsPerRun];
    float last[combsPerRun];
    for (size_t c = 0; c < (size_t) combsPerRun; ++c)
    {
        buffer[c] = lines[c].buffer.data();
        size[c] = (int) lines[c].buffer.size();
        index[c] = lines[c].index;
        last[c] = lines[c].last;
    }

#if JUCE_USE_SIMD
    using Vec = juce::dsp::SIMDRegister<float>;
    if (Vec::size() == (size_t) combsPerRun)
    {
        // The same steps lane by lane, one comb per lane; the reads, writes and the sum stay
        // scalar so that the outputs join the sum in order.
        alignas (16) float lanes[combsPerRun];
        for (size_t c = 0; c < (size_t) combsPerRun; ++c)
            lanes[c] = last[c];
        Vec lastV = Vec::fromRawArray (lanes);
        const Vec keepV = Vec::expand (keep);
        const Vec dampingV = Vec::expand (damping);
        const Vec feedbackV = Vec::expand (feedback);

        for (int i = 0; i < n;)
        {
            // Up to the next line end no position wraps, so the loop below needs no test.
            int run = n - i;
            for (size_t c = 0; c < (size_t) combsPerRun; ++c)
                run = std::min (run, size[c] - index[c]);

            float* at[combsPerRun];
            for (size_t c = 0; c < (size_t) combsPerRun; ++c)
                at[c] = buffer[c] + index[c];

            for (int j = 0; j < run; ++j, ++i)
            {
                alignas (16) float out[combsPerRun];
                for (size_t c = 0; c < (size_t) combsPerRun; ++c)
                    out[c] = at[c][j];
                const Vec outV = Vec::fromRawArray (out);
                lastV = (outV * keepV) + (lastV * dampingV);
#if JUCE_INTEL
                lastV = lastV + 0.1f; // JUCE_UNDENORMALISE, lane by lane
                lastV = lastV - 0.1f;
#endif
                Vec tempV = Vec::expand (in[i]) + (lastV * feedbackV);
#if JUCE_INTEL
                tempV = tempV + 0.1f;
                tempV = tempV - 0.1f;
#endif
                tempV.copyToRawArray (lanes);

                float acc = sum[i];
                for (size_t c = 0; c < (size_t) combsPerRun; ++c)
                {
                    at[c][j] = lanes[c];
                    acc += out[c];
                }
                sum[i] = acc;
            }

            for (size_t c = 0; c < (size_t) combsPerRun; ++c)
            {
                index[c] += run;
                if (index[c] == size[c])
                    index[c] = 0;
            }
        }

        lastV.copyToRawArray (lanes);
        for (size_t c = 0; c < (size_t) combsPerRun; ++c)
        {
            lines[c].index = index[c];
            lines[c].last = lanes[c];
        }
        return;
    }
#endif

    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        float acc = sum[i];
        for (size_t c = 0; c < (size_t) combsPerRun; ++c)
        {
            const float out = buffer[c][index[c]];
            last[c] = (out * keep) + (last[c] * damping);
            JUCE_UNDENORMALISE (last[c]);
            float temp = x + (last[c] * feedback);
            JUCE_UNDENORMALISE (temp);
            buffer[c][index[c]] = temp;
            index[c] = index[c] + 1 == size[c] ? 0 : index[c] + 1;
            acc += out;
        }
        sum[i] = acc;
    }

    for (size_t c = 0; c < (size_t) combsPerRun; ++c)
    {
        lines[c].index = index[c];
        lines[c].last = last[c];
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
        std::fill (wetSum[0].begin(), wetSum[0].begin() + n, 0.0f);
        std::fill (wetSum[1].begin(), wetSum[1].begin() + n, 0.0f);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t j = 0; j < (size_t) numCombs; j += (size_t) combsPerRun)
                runCombs (&combs[ch][j], input.data(), wetSum[ch].data(), n);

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
