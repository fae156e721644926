/*
 * Runs the networks over a block in place, either directly or between the up and down passes of
 * one of two oversamplers. The prepared rate decides whether to oversample, and the Ultra flag,
 * passed with each call, decides which oversampler runs. latencySamples uses the same two tests as
 * process, so the delay it gives belongs to the path the audio takes.
 */
#include "plugin/ModelStage.h"

#include "model/RTNeuralLSTM.h"

void ModelStage::prepare (double newSampleRate, int numChannels, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    const auto channels = (size_t) numChannels;
    const auto blockSize = (size_t) maximumBlockSize;

    // Both are built whatever the rate and mode, so an Ultra switch between blocks only picks
    // another object and allocates nothing.
    oversampler4x = std::make_unique<HalfBandFirOversampler> (channels, 2);
    oversampler4x->initProcessing (blockSize);
    oversampler2x = std::make_unique<HalfBandIirOversampler> (channels);
    oversampler2x->initProcessing (blockSize);
}

int ModelStage::latencySamples (bool ultra) const noexcept
{
    if (! oversamples())
        return 0;
    // At 48 kHz Ultra gives the 4x delay and normal mode the 2x delay; at 96 kHz the early return
    // gives 0 for both.
    return (int) (runs4x (ultra) ? oversampler4x->getLatencyInSamples() : oversampler2x->getLatencyInSamples());
}

void ModelStage::process (juce::dsp::AudioBlock<float> block, bool ultra, const Models* models) noexcept
{
    if (! oversamples())
    {
        if (models != nullptr)
            runModels (block, *models);
        return;
    }

    if (runs4x (ultra))
        processThrough (*oversampler4x, block, models);
    else
        processThrough (*oversampler2x, block, models);
}

template <typename Oversampler>
void ModelStage::processThrough (Oversampler& oversampler, juce::dsp::AudioBlock<float> block, const Models* models) noexcept
{
    // The networks must write into this upsampled block itself: processSamplesDown is handed only
    // the destination and takes its input from the oversampler.
    auto upsampled = oversampler.processSamplesUp (block);
    if (models != nullptr)
        runModels (upsampled, *models);
    oversampler.processSamplesDown (block);
}

void ModelStage::runModels (juce::dsp::AudioBlock<float> block, const Models& models) noexcept
{
    // This counts samples at the rate the networks run at: a 512-sample host block arrives as 1024
    // in 2x and 2048 in 4x.
    const auto numSamples = (int) block.getNumSamples();
    RT_LSTM* const perChannel[] = { models.left, models.right };

    // The paired call takes no condition value and needs both networks and two channels; every
    // other case falls through to the loop. Returning here keeps the audio from being processed
    // twice.
    if (block.getNumChannels() >= 2 && ! models.conditioned && models.left != nullptr && models.right != nullptr)
    {
        float* const samples[] = { block.getChannelPointer (0), block.getChannelPointer (1) };
        RT_LSTM::processPair (*models.left, *models.right, samples, samples, numSamples);
        return;
    }

    // perChannel holds two entries, so further channels pass untouched, and a mono block uses the
    // left network only. A channel whose network is null keeps its audio as it is.
    for (size_t channel = 0; channel < std::min<size_t> (2, block.getNumChannels()); ++channel)
    {
        auto* model = perChannel[channel];
        auto* samples = block.getChannelPointer (channel);
        if (model == nullptr)
            continue;
        if (models.conditioned)
            model->process (samples, models.condition, samples, numSamples);
        else
            model->process (samples, samples, numSamples);
    }
}
