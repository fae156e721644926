#pragma once

// The parameters as one block reads them, in plain values; every stage of the block uses these.
struct ParameterSnapshot
{
    float inTrim, outTrim, mix, drive, output, lowPass, highPass;
    int ratio, decay;
    bool power, ultra, autoGain;
};
