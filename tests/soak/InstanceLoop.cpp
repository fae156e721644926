// Constructs and destroys instances in a loop, as a host does while it opens and closes
// sessions; run under LeakSanitizer it shows leaks, and it reports the heap an instance holds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <malloc.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int count = argc > 1 ? juce::String (argv[1]).getIntValue() : 32;

    size_t largest = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto heap = [] { const auto m = mallinfo2(); return m.uordblks + m.hblkhd; };
        const auto before = heap();
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        const auto held = heap() - before;
        largest = std::max (largest, held);
        processor->releaseResources();
    }
    std::printf ("%d instances constructed and destroyed; heap per prepared instance: %.1f MiB\n",
                 count, (double) largest / (1024.0 * 1024.0));
    return 0;
}
