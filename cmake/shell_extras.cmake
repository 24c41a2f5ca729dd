# Embeds a front-end build, the built-in configuration (config/) and the icons into the
# application. Without a front-end build a placeholder page is embedded, so every build step
# works before ui/ exists.
add_executable(vantel_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen/asset_gen.cpp)
target_compile_options(vantel_asset_gen PRIVATE ${VANTEL_WARNINGS})
target_link_libraries(vantel_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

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

# One embedded bundle per front-end build, for the executable that serves it: the front-end is
# built for one service environment (scripts/build-ui), and each environment has a folder of its
# own, so neither build replaces the other. The folder's files are looked at on every build: a
# front-end built after the configuration is embedded without configuring by hand.
function(vantel_embedded_bundle name dist out_var)
    file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${dist}/*)
    if(NOT EXISTS ${dist}/index.html)
        set(dist ${CMAKE_SOURCE_DIR}/tests/fixtures/placeholder-ui)
        file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS ${dist}/*)
        message(STATUS "${name}: no front-end build yet, embedding the placeholder page")
    endif()
    set(cpp ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
    add_custom_command(
        OUTPUT ${cpp}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
        COMMAND vantel_asset_gen --out ${cpp} --dist ${dist} ${VANTEL_EMBEDDED_ARGS}
        DEPENDS vantel_asset_gen ${ui_files} ${VANTEL_EMBEDDED_DEPS}
        COMMENT "Embedding the front-end from ${dist}"
        VERBATIM)
    set(${out_var} ${cpp} PARENT_SCOPE)
endfunction()
# ui/dist: the production service (the tests use it too); ui/dist-local: the stand-in service on
# this machine (scripts/run).
vantel_embedded_bundle(embedded_bundle ${CMAKE_SOURCE_DIR}/ui/dist VANTEL_EMBEDDED_CPP)
vantel_embedded_bundle(embedded_bundle_local ${CMAKE_SOURCE_DIR}/ui/dist-local
                       VANTEL_EMBEDDED_LOCAL_CPP)
# The front-end the application embeds, for the page of the same size the benchmark compares it
# with.
if(EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
    set(VANTEL_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
else()
    set(VANTEL_UI_DIST ${CMAKE_SOURCE_DIR}/tests/fixtures/placeholder-ui)
endif()

# The minisign public key (Base64 of the key file) that update packages must be signed with.
# Empty: the key of config/app.json.
set(VANTEL_UPDATE_PUBKEY "" CACHE STRING "Base64 minisign public key for update packages")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/framework/gtk/updater_plugin.cpp APPEND PROPERTY
             COMPILE_DEFINITIONS "VANTEL_UPDATE_PUBKEY=\"${VANTEL_UPDATE_PUBKEY}\"")
