# The VST3 wrapper is compiled against a patched copy of JUCE's juce_VST3Common.h in the build
# tree; the installed JUCE stays untouched and nothing else is rebuilt. The patch must apply
# exactly: a JUCE whose code has moved on stops the configure, so someone looks at whether the
# copy is still needed instead of shipping an unpatched or mis-patched wrapper.
#
# Also runs as a script: cmake -DJUCE_MODULES=<dir> -DCOPY_DIR=<dir> -P JuceVst3Patch.cmake

set(OBRANT_VST3_PATCH ${CMAKE_CURRENT_LIST_DIR}/juce-vst3-channel-mapping.patch)
set(OBRANT_VST3_PATCHED_HEADER juce_audio_processors/format_types/juce_VST3Common.h)

function(obrant_copy_patched_vst3_header modules copy_dir)
    find_program(PATCH_PROGRAM patch REQUIRED)
    # Patched in a scratch folder and copied only when it differs, so a reconfigure does not
    # recompile the wrapper.
    set(scratch ${copy_dir}-scratch)
    file(REMOVE_RECURSE ${scratch})
    get_filename_component(header_dir ${scratch}/${OBRANT_VST3_PATCHED_HEADER} DIRECTORY)
    file(COPY ${modules}/${OBRANT_VST3_PATCHED_HEADER} DESTINATION ${header_dir})
    execute_process(
        COMMAND ${PATCH_PROGRAM} -p1 --forward --fuzz=0 --no-backup-if-mismatch --batch -r - -i ${OBRANT_VST3_PATCH}
        WORKING_DIRECTORY ${scratch}
        RESULT_VARIABLE failed
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(failed)
        file(REMOVE_RECURSE ${scratch} ${copy_dir})
        message(FATAL_ERROR
            "The VST3 wrapper patch does not apply.\n${OBRANT_VST3_PATCH} against "
            "${modules}/${OBRANT_VST3_PATCHED_HEADER}:\n${output}\n"
            "Check whether this JUCE's VST3 wrapper still copies a DynamicChannelMapping in every "
            "process call; if it no longer does, configure with -DOBRANT_JUCE_VST3_PATCH=OFF and drop "
            "the patch, else refresh it.")
    endif()
    get_filename_component(copy_header_dir ${copy_dir}/${OBRANT_VST3_PATCHED_HEADER} DIRECTORY)
    file(MAKE_DIRECTORY ${copy_header_dir})
    file(COPY_FILE ${scratch}/${OBRANT_VST3_PATCHED_HEADER} ${copy_dir}/${OBRANT_VST3_PATCHED_HEADER} ONLY_IF_DIFFERENT)
    file(REMOVE_RECURSE ${scratch})
endfunction()

function(obrant_patch_juce_vst3_wrapper wrapper_target)
    get_target_property(modules juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(copy_dir ${CMAKE_BINARY_DIR}/juce-vst3-patched)
    obrant_copy_patched_vst3_header(${modules} ${copy_dir})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${modules}/${OBRANT_VST3_PATCHED_HEADER} ${OBRANT_VST3_PATCH})
    # Searched before the JUCE modules, so the wrapper's <juce_audio_processors/...> include of
    # this one header finds the copy.
    target_include_directories(${wrapper_target} BEFORE PRIVATE ${copy_dir})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    obrant_copy_patched_vst3_header(${JUCE_MODULES} ${COPY_DIR})
endif()
