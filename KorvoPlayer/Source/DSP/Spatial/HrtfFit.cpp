#include "DSP/Spatial/HrtfFit.h"
#include "DSP/AmbisonicSpatialProcessor.h"

#include <cmath>
#include <algorithm>
#include <map>

namespace korvo::hrtf
{
namespace
{
constexpr int C = AmbisonicSpatialProcessor::numAmbiChannels;

AmbisonicSpatialProcessor::Direction directionOf (double azDeg, double elDeg)
{
    const double a = juce::degreesToRadians (azDeg), e = juce::degreesToRadians (elDeg);
    return { std::cos (e) * std::cos (a), std::cos (e) * std::sin (a), std::sin (e) };
}

// Solves A x = b (C x C, symmetric positive definite) in place by Gaussian elimination.
bool solve (std::vector<double>& A, std::vector<double>& b)
{
    for (int col = 0; col < C; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < C; ++r)
            if (std::abs (A[(size_t) (r * C + col)]) > std::abs (A[(size_t) (pivot * C + col)]))
                pivot = r;
        if (std::abs (A[(size_t) (pivot * C + col)]) < 1e-300)
            return false;
        if (pivot != col)
        {
            for (int k = 0; k < C; ++k)
                std::swap (A[(size_t) (col * C + k)], A[(size_t) (pivot * C + k)]);
            std::swap (b[(size_t) col], b[(size_t) pivot]);
        }
        for (int r = col + 1; r < C; ++r)
        {
            const double f = A[(size_t) (r * C + col)] / A[(size_t) (col * C + col)];
            for (int k = col; k < C; ++k)
                A[(size_t) (r * C + k)] -= f * A[(size_t) (col * C + k)];
            b[(size_t) r] -= f * b[(size_t) col];
        }
    }
    for (int r = C - 1; r >= 0; --r)
    {
        double s = b[(size_t) r];
        for (int k = r + 1; k < C; ++k)
            s -= A[(size_t) (r * C + k)] * b[(size_t) k];
        b[(size_t) r] = s / A[(size_t) (r * C + r)];
    }
    return true;
}
} // namespace

juce::AudioBuffer<float> fitDecodingFilters (const std::vector<Measurement>& measurements, int length,
                                             double lowestElevation, double regularisation, juce::String& error)
{
    // Each direction weighs the share of the sphere its elevation ring covers, so the dense
    // rings near the horizon do not outvote the sparse ones.
    std::map<int, int> ringCounts;
    std::vector<const Measurement*> used;
    for (auto& m : measurements)
        if (m.elevationDeg >= lowestElevation && (int) m.left.size() > 0)
        {
            used.push_back (&m);
            ++ringCounts[(int) std::lround (m.elevationDeg)];
        }
    if (used.size() < (size_t) C)
    {
        error = "too few directions for a third-order fit";
        return {};
    }

    std::vector<double> weights, Y;
    for (auto* m : used)
    {
        const int ring = (int) std::lround (m->elevationDeg);
        const double lo = juce::degreesToRadians (std::max (-90.0, ring - 5.0));
        const double hi = juce::degreesToRadians (std::min (90.0, ring + 5.0));
        weights.push_back ((std::sin (hi) - std::sin (lo)) / ringCounts[ring]);
        const auto g = AmbisonicSpatialProcessor::encodingGains (directionOf (m->azimuthDeg, m->elevationDeg));
        for (float v : g)
            Y.push_back (v);
    }

    std::vector<double> normal ((size_t) (C * C), 0.0);
    for (size_t i = 0; i < used.size(); ++i)
        for (int a = 0; a < C; ++a)
            for (int b = 0; b < C; ++b)
                normal[(size_t) (a * C + b)] += weights[i] * Y[i * C + (size_t) a] * Y[i * C + (size_t) b];
    double trace = 0;
    for (int a = 0; a < C; ++a)
        trace += normal[(size_t) (a * C + a)];
    for (int a = 0; a < C; ++a)
        normal[(size_t) (a * C + a)] += regularisation * trace / C;

    juce::AudioBuffer<float> out (C, length);
    out.clear();
    for (int t = 0; t < length; ++t)
    {
        std::vector<double> rhs ((size_t) C, 0.0);
        for (size_t i = 0; i < used.size(); ++i)
        {
            const auto& ir = used[i]->left;
            const double h = t < (int) ir.size() ? ir[(size_t) t] : 0.0;
            for (int a = 0; a < C; ++a)
                rhs[(size_t) a] += weights[i] * Y[i * C + (size_t) a] * h;
        }
        auto A = normal;
        if (! solve (A, rhs))
        {
            error = "the fit's normal matrix is singular";
            return {};
        }
        for (int a = 0; a < C; ++a)
            out.setSample (a, t, (float) rhs[(size_t) a]);
    }
    return out;
}

juce::AudioBuffer<float> fitEvenEnergy (std::vector<Measurement> measurements, int length, double lowestElevation,
                                        double regularisation, int passes, juce::String& error)
{
    constexpr float taper[4] = { 1.0f, 0.86155075f, 0.61340457f, 0.30643144f };
    constexpr int flips[] = { 1, 4, 5, 9, 10, 11 };
    std::vector<double> target;
    for (auto& m : measurements)
    {
        double e = 0;
        for (float v : m.left)
            e += (double) v * v;
        target.push_back (e);
    }
    juce::AudioBuffer<float> set;
    for (int pass = 0; pass <= passes; ++pass)
    {
        set = fitDecodingFilters (measurements, length, lowestElevation, regularisation, error);
        if (set.getNumChannels() == 0 || pass == passes)
            return set;
        for (size_t i = 0; i < measurements.size(); ++i)
        {
            auto& m = measurements[i];
            if (m.elevationDeg < lowestElevation)
                continue;
            const auto g = AmbisonicSpatialProcessor::encodingGains (directionOf (m.azimuthDeg, m.elevationDeg));
            double decoded = 0, mirrored = 0;
            for (int t = 0; t < length; ++t)
            {
                double l = 0, r = 0;
                for (int c = 0; c < C; ++c)
                {
                    const double v = g[(size_t) c] * taper[c == 0 ? 0 : c < 4 ? 1 : c < 9 ? 2 : 3] * set.getSample (c, t);
                    l += v;
                    r += std::find (std::begin (flips), std::end (flips), c) != std::end (flips) ? -v : v;
                }
                decoded += l * l;
                mirrored += r * r;
            }
            // Compare the pair's decoded energy with the pair's target: both ears together.
            double mirrorTarget = target[i];
            double best = 1e30;
            for (size_t j = 0; j < measurements.size(); ++j)
                if (std::abs (measurements[j].elevationDeg - m.elevationDeg) <= 0.5)
                    if (const double diff = std::abs (std::remainder (measurements[j].azimuthDeg + m.azimuthDeg, 360.0)); diff < best)
                        best = diff, mirrorTarget = target[j];
            const double want = target[i] + mirrorTarget, got = decoded + mirrored;
            if (got > 0 && want > 0)
            {
                const float scale = (float) std::pow (want / got, 0.25);   // half a step in level, to converge
                for (auto& v : m.left)
                    v *= scale;
            }
        }
    }
    return set;
}

void normalisePairEnergy (std::vector<Measurement>& measurements)
{
    auto energy = [] (const Measurement& m)
    {
        double e = 0;
        for (float v : m.left)
            e += (double) v * v;
        return e;
    };
    std::vector<double> own, pair;
    for (auto& m : measurements)
        own.push_back (energy (m));
    for (auto& m : measurements)
    {
        // The mirror image: same elevation, azimuth negated (nearest measured one).
        double best = 1e30, mirrorEnergy = energy (m);
        for (size_t j = 0; j < measurements.size(); ++j)
        {
            const auto& o = measurements[j];
            if (std::abs (o.elevationDeg - m.elevationDeg) > 0.5)
                continue;
            const double diff = std::abs (std::remainder (o.azimuthDeg + m.azimuthDeg, 360.0));
            if (diff < best)
                best = diff, mirrorEnergy = own[j];
        }
        pair.push_back (energy (m) + mirrorEnergy);
    }
    for (size_t i = 0; i < measurements.size(); ++i)
        if (pair[i] > 0)
            for (auto& v : measurements[i].left)
                v = (float) (v / std::sqrt (pair[i]));
}

std::vector<float> sphericalHeadResponse (double azimuthDeg, double elevationDeg, double sampleRate, int length, int bulkDelay)
{
    constexpr double radius = 0.0875, speed = 343.0;
    const auto d = directionOf (azimuthDeg, elevationDeg);
    // Angle between the source and the left ear's axis (+y).
    const double theta = std::acos (juce::jlimit (-1.0, 1.0, d.y));
    const double delaySeconds = theta < juce::MathConstants<double>::halfPi
                                  ? -radius / speed * std::cos (theta)
                                  : radius / speed * (theta - juce::MathConstants<double>::halfPi);
    // Head shadow: (1 + j a w / 2w0) / (1 + j w / 2w0), a from 2 facing the source to 0.1 behind.
    const double w0 = speed / radius;
    const double alpha = 1.05 + 0.95 * std::cos (theta * 180.0 / 150.0 * juce::MathConstants<double>::pi / 180.0);
    const double k = 2.0 * sampleRate, tau = 1.0 / (2.0 * w0);
    const double b0 = (1 + alpha * tau * k), b1 = (1 - alpha * tau * k), a0 = (1 + tau * k), a1 = (1 - tau * k);

    std::vector<float> out ((size_t) length, 0.0f);
    // Fractional delay as a windowed sinc, then the shadow filter.
    const double centre = bulkDelay + delaySeconds * sampleRate;
    std::vector<double> x ((size_t) length, 0.0);
    for (int n = 0; n < length; ++n)
    {
        const double u = n - centre;
        if (std::abs (u) > 16)
            continue;
        const double sinc = std::abs (u) < 1e-9 ? 1.0 : std::sin (juce::MathConstants<double>::pi * u) / (juce::MathConstants<double>::pi * u);
        const double window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * u / 16.0);
        x[(size_t) n] = sinc * window;
    }
    double xPrev = 0, yPrev = 0;
    for (int n = 0; n < length; ++n)
    {
        const double y = (b0 * x[(size_t) n] + b1 * xPrev - a1 * yPrev) / a0;
        out[(size_t) n] = (float) y;
        xPrev = x[(size_t) n];
        yPrev = y;
    }
    return out;
}

std::vector<Measurement> sphericalHeadGrid (double sampleRate, int length)
{
    std::vector<Measurement> grid;
    for (int el = -40; el <= 90; el += 10)
    {
        const int count = el == 90 ? 1 : std::max (1, (int) std::lround (36 * std::cos (juce::degreesToRadians ((double) el))));
        for (int i = 0; i < count; ++i)
        {
            Measurement m;
            m.elevationDeg = el;
            m.azimuthDeg = 360.0 * i / count;
            m.left = sphericalHeadResponse (m.azimuthDeg, el, sampleRate, length, 32);
            grid.push_back (std::move (m));
        }
    }
    return grid;
}
} // namespace korvo::hrtf
