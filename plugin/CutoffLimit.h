#pragma once

// Bilinear designs fold over (and turn unstable) once a cut-off reaches half the sample rate;
// below 40 kHz the 20 kHz filters would get there. 0.49 leaves every cut-off untouched from
// 44.1 kHz up.
inline constexpr float maxCutoffFraction = 0.49f;

inline float limitCutoffBelowNyquist (float frequency, float sampleRate) noexcept
{
    const auto limit = maxCutoffFraction * sampleRate;
    return frequency < limit ? frequency : limit;
}
