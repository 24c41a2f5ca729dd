# Embeds the front-end build (ui/dist), the built-in configuration (config/) and the icons into
# the shell library. Without a front-end build a placeholder page is embedded, so every build
# step works before ui/ exists.
add_executable(vantel_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen/asset_gen.cpp)
target_compile_options(vantel_asset_gen PRIVATE ${VANTEL_WARNINGS})
target_link_libraries(vantel_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
    set(VANTEL_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
else()
    set(VANTEL_UI_DIST ${CMAKE_SOURCE_DIR}/tests/fixtures/placeholder-ui)
    message(STATUS "ui/dist not found: embedding the placeholder page")
endif()
file(GLOB_RECURSE VANTEL_UI_FILES CONFIGURE_DEPENDS ${VANTEL_UI_DIST}/*)

set(VANTEL_EMBEDDED_FILES
    config/app.json=${CMAKE_SOURCE_DIR}/config/app.json
    config/permissions.json=${CMAKE_SOURCE_DIR}/config/permissions.json
    icons/32x32.png=${CMAKE_SOURCE_DIR}/icons/32x32.png
    icons/128x128.png=${CMAKE_SOURCE_DIR}/icons/128x128.png)
set(VANTEL_EMBEDDED_ARGS)
set(VANTEL_EMBEDDED_DEPS)
foreach(entry IN LISTS VANTEL_EMBEDDED_FILES)
    string(REGEX REPLACE "^[^=]*=" "" path ${entry})
    list(APPEND VANTEL_EMBEDDED_ARGS --file ${entry})
    list(APPEND VANTEL_EMBEDDED_DEPS ${path})
endforeach()

set(VANTEL_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_bundle.cpp)
add_custom_command(
    OUTPUT ${VANTEL_EMBEDDED_CPP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND vantel_asset_gen --out ${VANTEL_EMBEDDED_CPP} --dist ${VANTEL_UI_DIST}
            ${VANTEL_EMBEDDED_ARGS}
    DEPENDS vantel_asset_gen ${VANTEL_UI_FILES} ${VANTEL_EMBEDDED_DEPS}
    COMMENT "Embedding the front-end from ${VANTEL_UI_DIST}"
    VERBATIM)
target_sources(vantel_shell PRIVATE ${VANTEL_EMBEDDED_CPP})

# The minisign public key (Base64 of the key file) that update packages must be signed with.
# Empty: the key of config/app.json.
set(VANTEL_UPDATE_PUBKEY "" CACHE STRING "Base64 minisign public key for update packages")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/framework/gtk/updater_plugin.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "VANTEL_UPDATE_PUBKEY=\"${VANTEL_UPDATE_PUBKEY}\"")
