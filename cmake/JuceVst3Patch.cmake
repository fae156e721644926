# The VST3 wrapper is compiled against a patched copy of JUCE's juce_VST3Common.h in the build
# tree; nothing else is rebuilt.
#
# Also runs as a script: cmake -DJUCE_MODULES=<dir> -DCOPY_DIR=<dir> -P JuceVst3Patch.cmake

include(${CMAKE_CURRENT_LIST_DIR}/JucePatch.cmake)

set(OBRANT_VST3_PATCH ${CMAKE_CURRENT_LIST_DIR}/juce-vst3-channel-mapping.patch)
set(OBRANT_VST3_PATCHED_HEADER juce_audio_processors/format_types/juce_VST3Common.h)

function(obrant_copy_patched_vst3_header modules copy_dir)
    obrant_copy_patched_juce_file(${modules} ${copy_dir} ${OBRANT_VST3_PATCHED_HEADER} ${OBRANT_VST3_PATCH}
        "VST3 wrapper"
        "Check whether this JUCE's VST3 wrapper still copies a DynamicChannelMapping in every process call; if it no longer does, configure with -DOBRANT_JUCE_VST3_PATCH=OFF and drop the patch, else refresh it.")
endfunction()

function(obrant_patch_juce_vst3_wrapper wrapper_target)
    get_target_property(modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(copy_dir ${CMAKE_BINARY_DIR}/juce-vst3-patched)
    obrant_copy_patched_vst3_header(${modules} ${copy_dir})
    # Searched before the JUCE modules, so the wrapper's <juce_audio_processors/...> include of
    # this one header finds the copy.
    target_include_directories(${wrapper_target} BEFORE PRIVATE ${copy_dir})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    obrant_copy_patched_vst3_header(${JUCE_MODULES} ${COPY_DIR})
endif()
