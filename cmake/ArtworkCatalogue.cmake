# Writes the C++ header of the image catalogue (run as cmake -DCATALOGUE=... -DOUT=... -P this file).
# The artwork tool reads the same catalogue, so names and sizes live in one place.

file(READ "${CATALOGUE}" json)
string(JSON count LENGTH "${json}" images)
if(count EQUAL 0)
    message(FATAL_ERROR "${CATALOGUE} lists no images")
endif()

set(entries "")
set(names "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    foreach(key id resource what colour width height frames)
        string(JSON ${key} GET "${json}" images ${i} ${key})
    endforeach()

    # Whatever the file holds ends up in C++ source: only plain names and numbers get through.
    if(NOT id MATCHES "^[a-z][A-Za-z0-9]*$" OR NOT resource MATCHES "^[A-Za-z0-9_]+$")
        message(FATAL_ERROR "${CATALOGUE}: image ${i} has an id or resource that is not a plain name")
    endif()
    foreach(number width height frames)
        if(NOT ${number} MATCHES "^[1-9][0-9]*$")
            message(FATAL_ERROR "${CATALOGUE}: ${id}'s ${number} is not a positive whole number")
        endif()
    endforeach()
    math(EXPR rest "${height} % ${frames}")
    if(NOT rest EQUAL 0)
        message(FATAL_ERROR "${CATALOGUE}: ${id} is ${height} pixels high, not ${frames} whole frames")
    endif()
    if(colour STREQUAL "RGB")
        set(kind rgb)
    elseif(colour STREQUAL "RGBA")
        set(kind rgba)
    elseif(colour STREQUAL "palette")
        set(kind palette)
    else()
        message(FATAL_ERROR "${CATALOGUE}: ${id} has colour ${colour}, not RGB, RGBA or palette")
    endif()

    # The description becomes a line comment: a line break or a backslash at its end would carry
    # the comment over the constant.
    string(REGEX REPLACE "[\r\n]+" " " what "${what}")
    string(REPLACE "\\" "/" what "${what}")
    string(APPEND entries "// ${what}\n"
        "inline constexpr Strip ${id} { \"${resource}_png\", ${width}, ${height}, ${frames}, Colour::${kind} };\n\n")
    string(APPEND names "    ${id},\n")
endforeach()

file(WRITE "${OUT}"
"// Written by the build from resources/images/catalogue.json: change that file, not this one.
#pragma once

namespace Artwork
{
enum class Colour
{
    rgb,
    rgba,
    palette
};

// One embedded PNG: frames of the full width stacked from the top.
struct Strip
{
    const char* resource; // the name the image is embedded under
    int width, height, frames;
    Colour colour;

    constexpr int frameHeight() const noexcept { return height / frames; }
    constexpr bool hasAlpha() const noexcept { return colour != Colour::rgb; }
};

${entries}// Every image, in catalogue order.
inline constexpr Strip all[] = {
${names}};
} // namespace Artwork
")
