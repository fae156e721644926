# The LV2 wrapper is JUCE's juce_LV2_Client.cpp with a patch (cmake/juce-lv2-control-ports.patch):
# every parameter is also an input control port named by its ID, in its own range and units,
# stepped parameters with their labels and switches as toggles, which hosts show, set and automate;
# the editor reports its own changes to the host through the UI's port writes. The bundle's
# metadata says what kind of plug-in it is and which LV2 interface version it has.
#
# Also runs as a script: cmake -DJUCE_MODULES=<dir> -DCOPY_DIR=<dir> -P JuceLv2Patch.cmake

include(${CMAKE_CURRENT_LIST_DIR}/JucePatch.cmake)

set(OBRANT_LV2_PATCH ${CMAKE_CURRENT_LIST_DIR}/juce-lv2-control-ports.patch)
set(OBRANT_LV2_PATCHED_SOURCE juce_audio_plugin_client/LV2/juce_LV2_Client.cpp)

function(obrant_copy_patched_lv2_wrapper modules copy_dir)
    obrant_copy_patched_juce_file(${modules} ${copy_dir} ${OBRANT_LV2_PATCHED_SOURCE} ${OBRANT_LV2_PATCH}
        "LV2 wrapper"
        "Check whether this JUCE's LV2 wrapper publishes its parameters as control ports; if it does, configure with -DOBRANT_JUCE_LV2_PATCH=OFF and drop the patch, else refresh it.")
endfunction()

# Compiles the patched copy instead of JUCE's LV2 client source, in the LV2 wrapper only.
function(obrant_patch_juce_lv2_wrapper)
    get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(copy_dir ${CMAKE_BINARY_DIR}/juce-lv2-patched)
    obrant_copy_patched_lv2_wrapper(${modules} ${copy_dir})
    get_target_property(sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    list(FILTER sources EXCLUDE REGEX "/juce_audio_plugin_client_LV2\\.(cpp|mm)$")
    list(APPEND sources ${copy_dir}/${OBRANT_LV2_PATCHED_SOURCE})
    set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES ${sources})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    obrant_copy_patched_lv2_wrapper(${JUCE_MODULES} ${COPY_DIR})
endif()
