#pragma once

// The parameters as one block reads them, in plain values.
struct ParameterSnapshot
{
    float inTrim, outTrim, mix, drive, output, lowPass, highPass;
    int ratio, decay;
    bool power, ultra, autoGain;
};
