# Copies one file of the installed JUCE into the build tree and applies a patch to the copy; the
# installed JUCE stays untouched. The patch must apply exactly: a JUCE whose code has moved on stops
# the configure, so someone looks at whether the copy is still needed instead of shipping an
# unpatched or mis-patched wrapper.

function(obrant_copy_patched_juce_file modules copy_dir file patch what hint)
    find_program(PATCH_PROGRAM patch REQUIRED)
    # Patched in a scratch folder and copied only when it differs, so a reconfigure does not
    # recompile the wrapper.
    set(scratch ${copy_dir}-scratch)
    file(REMOVE_RECURSE ${scratch})
    get_filename_component(file_dir ${scratch}/${file} DIRECTORY)
    file(COPY ${modules}/${file} DESTINATION ${file_dir})
    execute_process(
        COMMAND ${PATCH_PROGRAM} -p1 --forward --fuzz=0 --no-backup-if-mismatch --batch -r - -i ${patch}
        WORKING_DIRECTORY ${scratch}
        RESULT_VARIABLE failed
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(failed)
        file(REMOVE_RECURSE ${scratch} ${copy_dir})
        message(FATAL_ERROR
            "The ${what} patch does not apply.\n${patch} against ${modules}/${file}:\n${output}\n${hint}")
    endif()
    get_filename_component(copy_file_dir ${copy_dir}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${copy_file_dir})
    file(COPY_FILE ${scratch}/${file} ${copy_dir}/${file} ONLY_IF_DIFFERENT)
    file(REMOVE_RECURSE ${scratch})
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${modules}/${file} ${patch})
    endif()
endfunction()
