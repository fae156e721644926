# Without its 36 networks the plug-in would build and pass the sound through untouched, and
# without its images (those the catalogue lists) and typeface it would open a blank window; a tree
# that lacks any of them stops the configure instead.
#
# Also runs as a script: cmake -DRESOURCES_DIR=<dir> -P ObrantResources.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

set(OBRANT_MODEL_DOCUMENTS 36)

# Sets out_var to every file to embed from resources_dir, or stops with a list of what is missing.
function(obrant_collect_resources resources_dir out_var)
    set(missing "")
    math(EXPR last "${OBRANT_MODEL_DOCUMENTS} - 1")
    foreach(k RANGE ${last})
        # The model bank looks each document up by this name.
        if(k LESS 10)
            set(name models/model_0${k}.json)
        else()
            set(name models/model_${k}.json)
        endif()
        if(NOT EXISTS ${resources_dir}/${name})
            list(APPEND missing ${name})
        endif()
    endforeach()

    # A file added or removed later reconfigures the build, which checks again.
    if(CMAKE_SCRIPT_MODE_FILE)
        set(watch "")
    else()
        set(watch CONFIGURE_DEPENDS)
    endif()
    file(GLOB models ${watch} ${resources_dir}/models/*.json)
    file(GLOB images ${watch} ${resources_dir}/images/*.png)
    file(GLOB fonts ${watch} ${resources_dir}/fonts/*.ttf ${resources_dir}/fonts/*.otf)
    # Every image the editor draws is listed in the catalogue.
    set(catalogue ${resources_dir}/images/catalogue.json)
    if(EXISTS ${catalogue})
        if(NOT CMAKE_SCRIPT_MODE_FILE)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${catalogue})
        endif()
        file(READ ${catalogue} json)
        string(JSON count LENGTH "${json}" images)
        if(count GREATER 0)
            math(EXPR last_image "${count} - 1")
            foreach(i RANGE ${last_image})
                string(JSON resource GET "${json}" images ${i} resource)
                if(NOT EXISTS ${resources_dir}/images/${resource}.png)
                    list(APPEND missing images/${resource}.png)
                endif()
            endforeach()
        endif()
    else()
        list(APPEND missing images/catalogue.json)
    endif()
    if(NOT images)
        list(APPEND missing "images/*.png")
    endif()
    if(NOT fonts)
        list(APPEND missing "fonts/*.ttf or fonts/*.otf")
    endif()

    if(missing)
        list(JOIN missing "\n  " listed)
        message(FATAL_ERROR
            "The plug-in's resources are incomplete; missing from ${resources_dir}:\n  ${listed}\n"
            "Without the models the plug-in would pass the sound through untouched, without the images "
            "and typeface it would draw nothing. Restore the folder from the repository "
            "(git checkout -- resources) before configuring.")
    endif()
    set(${out_var} ${models} ${images} ${fonts} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    obrant_collect_resources(${RESOURCES_DIR} resources)
    list(LENGTH resources count)
    message(STATUS "${count} resources in ${RESOURCES_DIR}")
endif()
