# Runs when installing, so the per-user folders are those of whoever installs (another user, or
# root under sudo), not of whoever configured the build. The install(CODE) before it sets
# OBRANT_CONFIGURED_USER_PREFIX (the configuring user's ~/.local, the default prefix),
# OBRANT_PROGRAMS and the bundles OBRANT_VST3_BUNDLE, OBRANT_LV2_BUNDLE (Linux) or
# OBRANT_AU_BUNDLE, OBRANT_APP_BUNDLE (macOS).
#
# The default prefix, or a prefix of the installer's own ~/.local, installs for that user, where
# hosts look for a user's plug-ins. Any other prefix installs system-wide: on Linux under the
# prefix (lib/vst3, lib/lv2, bin), on macOS in the fixed /Library plug-in folders and
# /Applications, with the programs in <prefix>/bin.

set(home "$ENV{HOME}")
string(REGEX REPLACE "/+$" "" home "${home}")
if(CMAKE_INSTALL_PREFIX STREQUAL OBRANT_CONFIGURED_USER_PREFIX
   OR (home AND CMAKE_INSTALL_PREFIX STREQUAL "${home}/.local"))
    if(NOT home)
        message(FATAL_ERROR "HOME is not set: give the install a --prefix, or set HOME to the home to install into.")
    endif()
    set(bin_dir "${home}/.local/bin")
    set(plugin_root "${home}")
else()
    set(bin_dir "${CMAKE_INSTALL_PREFIX}/bin")
    set(plugin_root "")
endif()

if(APPLE)
    set(vst3_dir "${plugin_root}/Library/Audio/Plug-Ins/VST3")
    set(au_dir "${plugin_root}/Library/Audio/Plug-Ins/Components")
    set(app_dir "${plugin_root}/Applications")
    file(INSTALL "${OBRANT_VST3_BUNDLE}" DESTINATION "${vst3_dir}" USE_SOURCE_PERMISSIONS)
    file(INSTALL "${OBRANT_AU_BUNDLE}" DESTINATION "${au_dir}" USE_SOURCE_PERMISSIONS)
    file(INSTALL "${OBRANT_APP_BUNDLE}" DESTINATION "${app_dir}" USE_SOURCE_PERMISSIONS)
else()
    if(plugin_root)
        set(vst3_dir "${home}/.vst3")
        set(lv2_dir "${home}/.lv2")
    else()
        set(vst3_dir "${CMAKE_INSTALL_PREFIX}/lib/vst3")
        set(lv2_dir "${CMAKE_INSTALL_PREFIX}/lib/lv2")
    endif()
    file(INSTALL "${OBRANT_VST3_BUNDLE}" DESTINATION "${vst3_dir}" USE_SOURCE_PERMISSIONS)
    file(INSTALL "${OBRANT_LV2_BUNDLE}" DESTINATION "${lv2_dir}" USE_SOURCE_PERMISSIONS)
endif()
file(INSTALL ${OBRANT_PROGRAMS} DESTINATION "${bin_dir}" USE_SOURCE_PERMISSIONS)
