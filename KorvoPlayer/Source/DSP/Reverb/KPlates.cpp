/*
 * Runs the two plate reverbs on a core that steps more slowly than the audio. Each input sample is
 * added to the accumulators A, and when pos passes 1, step sends A through the predelay, the
 * low-band re-injection and the two cross-fed networks. The network sums go into the history H,
 * from which processStereo interpolates each output sample before mixing in the dry signal.
 */
#include "DSP/Reverb/KPlates.h"

using namespace reverbblocks;

namespace
{
// The row order is the index passed to param() below and used by relaysLinesFor in the header; the
// preset values follow it too.
constexpr ReverbParamRow kPlateParams[] = { { "input", "Input", 1.0f },
                                            { "regen", "Regen", 0.5f },
                                            { "derez", "DeRez", 1.0f },
                                            { "predlay", "Predlay", 0.0f },
                                            { "wetness", "Wetness", 0.55f } };

constexpr ReverbPresetRow kPlatePresets[] = { { "Default", { 1.0f, 0.5f, 1.0f, 0.0f, 0.55f } },
                                              { "Dry", { 0.85f, 0.375f, 0.65f, 0.0f, 0.315f } },
                                              { "Subtle", { 0.925f, 0.475f, 0.8f, 0.0f, 0.425f } },
                                              { "Wet", { 1.0f, 0.675f, 1.0f, 0.225f, 0.775f } } };
} // namespace

template <>
const ReverbModeSpec kPlate140Mode::modeSpec { "kPlate140", kPlateParams, 5, kPlatePresets, 4 };
template <>
const ReverbModeSpec kPlate240Mode::modeSpec { "kPlate240", kPlateParams, 5, kPlatePresets, 4 };

template <typename Tables>
void KPlateMode<Tables>::clearState()
{
    // This wipes indices and phases as well, so the nonzero starts have to come after it.
    zeroFill (st);
    for (auto& ch : st.index)
        std::fill (std::begin (ch), std::end (ch), 1);
    st.predelayIndex = st.reinjectIndex = 1;
    for (auto& ap : st.allpass)
        ap.i = 1;
    // The offset against the left channel's phase of 0 keeps the two vibratos from starting in
    // step.
    st.vibrato[1].P = 0.7853981633974483;
    // The first sample then lifts pos above 1 and runs the core at once.
    st.pos = 1.0;
    dither[0] = dither[1] = {};
}

template <typename Tables>
void KPlateMode<Tables>::step (double G, double W, double Q, double a, int P, int D) noexcept
{
    double n[2];
    for (int ch = 0; ch < 2; ++ch)
        st.predelay[ch][st.predelayIndex] = st.A[ch];
    st.predelayIndex = (st.predelayIndex >= P || st.predelayIndex < -1) ? 0 : st.predelayIndex + 1;
    double m[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        const double p = st.predelay[ch][st.predelayIndex];
        const double u = (p + st.prevP[ch]) * 0.125;
        st.prevP[ch] = p;
        m[ch] = -16 * st.chain[ch].run (0.00187, u);
        st.reinject[ch][st.reinjectIndex] = m[ch];
        n[ch] = u; // completed below once the shared index has moved
    }
    // The shared index moves once, after both channels have written; moved inside the loop, it
    // would put the right channel's value one slot ahead.
    st.reinjectIndex = (st.reinjectIndex >= D || st.reinjectIndex < -1) ? 0 : st.reinjectIndex + 1;
    for (int ch = 0; ch < 2; ++ch)
        n[ch] = n[ch] - m[ch] + 2 * st.reinject[ch][st.reinjectIndex];

    double mixed[2][5], sum[2];
    // Each channel's lines with their bounds known at compile time.
    const auto channel = [&]<int ch>()
    {
        double first[5], o[5];
        for (int j = 0; j < 5; ++j)
            first[j] = n[ch] + G * st.slot[ch == 0 ? j : 5 + j];
        fiveByFive (st.lines[ch], st.index[ch], [] (int s, int j) { return bound (ch, s, j); }, first, st.allpass[ch],
                    st.vibrato[ch], dither[ch].u, o);
        sum[ch] = 0.0016 * (o[0] + o[1] + o[2] + o[3] + o[4]);
        mix5 (o, mixed[ch]);
    };
    channel.template operator()<0>();
    channel.template operator()<1>();

    double z[10];
    for (int i = 0; i < 5; ++i)
    {
        z[5 + i] = mixed[0][i]; // the left network feeds the right input lines
        z[i] = mixed[1][i];
    }
    for (int k = 0; k < 10; ++k)
    {
        // h builds up against the recent sign of z, so the squared term pulls z back; from 2000
        // upward z passes unbent and h only decays.
        double& h = st.sat[k];
        if (std::fabs (z[k]) < 2000)
        {
            z[k] = z[k] + 2 * z[k] * z[k] * h;
            h = h + (z[k] - sine (z[k])) * Q;
        }
        h = W * sine (h / 64);
        st.slot[k] = a * st.prevRaw[k] + (1 - a) * z[k];
        st.prevRaw[k] = z[k];
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        st.H[ch][2] = st.H[ch][1];
        st.H[ch][1] = st.H[ch][0];
        st.H[ch][0] = sum[ch];
        // The predelay has already taken A at the top of the step, so the next sum starts from
        // nothing.
        st.A[ch] = 0;
    }
}

template <typename Tables>
void KPlateMode<Tables>::processStereo (float* left, float* right, int numSamples)
{
    if (numSamples < 1)
        return;
    const double S = rateScale (this->sampleRate);
    const double q = clampd (this->param (2) / S, 0.0005, 1);
    // pos must exceed 1, not just reach it: a cycle of 2 gives 0.5, 1, 1.5 and a core step on
    // every third sample.
    const int cycle = std::max (1, (int) (1 / q));
    const double d = 1.0 / cycle;
    const float pl = (float) clampd (this->param (3), 0, 1) * 16000.0f;
    const int P = (int) clampd (d * pl, 0, kPlatePredelayRoom);
    const int D = (int) (d * Tables::reinjection);
    const double regen = this->param (1);
    const double G = Tables::G0 + Tables::G1 * (1 - (1 - regen) * (1 - regen));
    // W / 64 is the share of a small h kept per core step: about 0.618 at regen 0, and 1 at regen
    // 1, where Q is 0.
    const double W = 39.552 + 24.448 * regen * regen;
    const double Q = -1e-7 * (1 - regen) * (1 - regen) * (1 - regen);
    const double a = Tables::blend (regen);
    const double input = this->param (0);
    const double w2 = 2 * this->param (4);
    // At wetness 0.25 the gains are 0.25 wet and 1 dry; at 0.5 both are 1, and only above that
    // does the dry part fall.
    const double wetGain = w2 > 1 ? 1 : w2 * w2;
    const double dryGain = clampd (2 - w2, 0, 1);

    float* io[2] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        double x[2];
        st.pos = st.pos + d;
        for (int ch = 0; ch < 2; ++ch)
        {
            x[ch] = dither[ch].guard ((double) io[ch][i]);
            const double r = input < 1 ? x[ch] * input : x[ch];
            // With a cycle of 1, a steady input of 1 sums to 4 over two samples, which the factor
            // 0.125 on two such sums in step brings back to 1.
            st.A[ch] = st.A[ch] + (r + st.prevR[ch]) * d;
            st.prevR[ch] = r;
        }
        if (st.pos > 1)
        {
            step (G, W, Q, a, P, D);
            st.pos = 0;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const double y = clampd (curve (st.H[ch][0], st.H[ch][1], st.H[ch][2], st.pos) * 0.125, -1, 1);
            const double out = (dryGain < 1 ? dryGain * x[ch] : x[ch]) + (wetGain < 1 ? wetGain * y : y);
            io[ch][i] = dither[ch].output (out);
        }
    }
}

// The member bodies are in this file, so a further table type needs its own instantiation here and
// its own modeSpec.
template class KPlateMode<reverbtables::KPlate140>;
template class KPlateMode<reverbtables::KPlate240>;
