#pragma once

#include "editor/FilmStripComponent.h"
#include "plugin/MeterLevel.h"

// One output bar meter: the bar strip, filling the meter, showing the channel's published level.
class MeterComponent : public juce::Component
{
public:
    explicit MeterComponent (MeterLevel& level);

    void resized() override;

    // The bar, for inspection.
    const FilmStripComponent& getBar() const noexcept { return bar; }

private:
    FilmStripComponent bar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
