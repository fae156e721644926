#include "plugin/BiquadCoefficients.h"

BiquadCoefficients normaliseBiquad (const BiquadCoefficients& raw) noexcept
{
    const auto a0 = raw[3];
    return { raw[0] / a0, raw[1] / a0, raw[2] / a0, 1.0f, raw[4] / a0, raw[5] / a0 };
}

void assignBiquadInPlace (juce::dsp::IIR::Coefficients<float>& target,
                          const BiquadCoefficients& normalised) noexcept
{
    if (target.coefficients.size() == 5)
    {
        auto* c = target.getRawCoefficients();
        c[0] = normalised[0];
        c[1] = normalised[1];
        c[2] = normalised[2];
        c[3] = normalised[4];
        c[4] = normalised[5];
        return;
    }

    // A set of another order: the framework keeps room for eight values in every set it
    // constructs, so this reuses the storage too.
    target = normalised;
}
