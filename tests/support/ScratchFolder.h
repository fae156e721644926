#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <stdlib.h>

namespace testsupport
{
// Test processes run in parallel; mkdtemp picks a name no other process can get, where a
// check-then-create name lets two tests share, and delete, one folder.
inline juce::File makeScratchFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a scratch folder");
    return juce::File (pattern);
}
} // namespace testsupport
