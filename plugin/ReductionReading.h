#pragma once

class RunningRms;

// The share of the previous reading kept each block, so the needle glides instead of jittering.
inline constexpr float reductionSmoothing = 0.75f;

// The smoothed reduction reading in [0, 1] (1 = no reduction), from the input and output
// windows after the output window has been fed. driveAmount is the exponent the chain derives
// from drive and input trim; smoothing is the weight kept from the previous reading.
float nextReductionReading (float previous, const RunningRms& input, const RunningRms& output,
                            float driveAmount, float smoothing = reductionSmoothing) noexcept;

// The same from plain window levels.
float nextReductionReading (float previous, float inputLevel, float outputLevel,
                            float driveAmount, float smoothing = reductionSmoothing) noexcept;
