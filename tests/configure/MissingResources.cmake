# The resource check on small copies of the tree: complete, it passes; with any part missing, the
# configure stops and names what is missing.
#
# cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P MissingResources.cmake

cmake_minimum_required(VERSION 3.25)

function(make_tree dir)
    file(REMOVE_RECURSE ${dir})
    foreach(k RANGE 35)
        string(LENGTH "${k}" digits)
        if(digits EQUAL 1)
            set(k 0${k})
        endif()
        file(WRITE ${dir}/models/model_${k}.json "{}")
    endforeach()
    file(WRITE ${dir}/images/catalogue.json [=[{ "images": [ { "resource": "strip" }, { "resource": "knob" } ] }]=])
    file(WRITE ${dir}/images/strip.png "png")
    file(WRITE ${dir}/images/knob.png "png")
    file(WRITE ${dir}/fonts/face.ttf "ttf")
endfunction()

# case name; files or folders removed from the complete tree; what the error must name ("" passes)
set(cases
    "complete" "" ""
    "no models" "models" "models/model_00.json.*models/model_35.json"
    "one model" "models/model_17.json" "models/model_17.json"
    "one image" "images/knob.png" "images/knob.png"
    "no images" "images" "images/catalogue.json"
    "no catalogue" "images/catalogue.json" "images/catalogue.json"
    "no typeface" "fonts" "fonts/\\*.ttf")

set(failures "")
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET cases ${i} name)
    list(GET cases ${j} removed)
    list(GET cases ${k} expected)

    set(tree ${WORK_DIR}/tree)
    make_tree(${tree})
    if(removed)
        file(REMOVE_RECURSE ${tree}/${removed})
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DRESOURCES_DIR=${tree} -P ${SOURCE_DIR}/cmake/ObrantResources.cmake
        RESULT_VARIABLE failed
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    # CMake wraps long messages; the names are matched across the breaks.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")

    if(expected STREQUAL "")
        if(failed)
            list(APPEND failures "${name}: the check refused a complete tree: ${output}")
        endif()
    elseif(NOT failed)
        list(APPEND failures "${name}: the check passed a tree without ${removed}")
    elseif(NOT output MATCHES "resources are incomplete" OR NOT output MATCHES "${expected}")
        list(APPEND failures "${name}: the message does not name ${removed}: ${output}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

if(failures)
    list(JOIN failures "\n" listed)
    message(FATAL_ERROR "${listed}")
endif()
