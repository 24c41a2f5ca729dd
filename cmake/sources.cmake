# Source lists are collected per folder so that a new module only needs its .hpp/.cpp pair.
#   vantel_core  - everything that needs no GTK (src/ minus the shell folders and main.cpp)
#   vantel_shell - the GTK/WebKit/tray platform layer (src/framework/gtk, src/tray) and the
#                  runner that starts it (src/shell)
file(GLOB_RECURSE VANTEL_ALL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
set(VANTEL_CORE_SOURCES)
set(VANTEL_SHELL_SOURCES)
foreach(src IN LISTS VANTEL_ALL_SOURCES)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
    if(rel STREQUAL "main.cpp" OR rel MATCHES "^helpers/")
        continue()
    elseif(rel MATCHES "^(framework/gtk|tray|shell)/")
        list(APPEND VANTEL_SHELL_SOURCES ${src})
    else()
        list(APPEND VANTEL_CORE_SOURCES ${src})
    endif()
endforeach()

# The sanitizer build's test programs share one copy of the back-end: instrumented code is
# several times larger, and a static copy in each program would fill a small disk.
if(VANTEL_SANITIZE)
    set(VANTEL_CORE_KIND SHARED)
else()
    set(VANTEL_CORE_KIND STATIC)
endif()
add_library(vantel_core ${VANTEL_CORE_KIND} ${VANTEL_CORE_SOURCES})
target_include_directories(vantel_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_compile_options(vantel_core PRIVATE ${VANTEL_WARNINGS})
target_compile_definitions(vantel_core PUBLIC SPDLOG_FMT_EXTERNAL
                           VANTEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(vantel_core PUBLIC
    spdlog::spdlog fmt::fmt nlohmann_json::nlohmann_json OpenSSL::Crypto SQLite::SQLite3
    PkgConfig::GIO PkgConfig::LIBSECRET PkgConfig::BROTLI PkgConfig::GDKPIXBUF PkgConfig::PNG
    Threads::Threads
    ${CMAKE_DL_LIBS})
# libcurl is opened on first use (utils/curl_library.hpp): only its headers are needed here, and
# it does not load with the program.
target_include_directories(vantel_core PUBLIC ${CURL_INCLUDE_DIRS})
# SANE and libharu are opened on first use too (services/scanner/sane_library.hpp,
# pdf_library.hpp): their headers only.
target_include_directories(vantel_core PUBLIC ${SANE_INCLUDE_DIRS})
# The resident scanner lister, installed beside the application: SANE and the C library only.
add_executable(vantel-scanner-lister ${CMAKE_SOURCE_DIR}/src/helpers/scanner_lister_main.cpp)
target_compile_options(vantel-scanner-lister PRIVATE ${VANTEL_WARNINGS})
target_link_libraries(vantel-scanner-lister PRIVATE PkgConfig::SANE)

# Optional pieces that live in their own folders add themselves here.
if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/core_extras.cmake)
    include(${CMAKE_SOURCE_DIR}/cmake/core_extras.cmake)
endif()

if(VANTEL_WITH_SHELL)
    if(VANTEL_SHELL_SOURCES)
        add_library(vantel_shell STATIC ${VANTEL_SHELL_SOURCES})
        target_compile_options(vantel_shell PRIVATE ${VANTEL_WARNINGS})
        target_link_libraries(vantel_shell PUBLIC vantel_core PkgConfig::GTK PkgConfig::WEBKIT)
        # The tray indicator library is opened when the tray is created
        # (framework/gtk/indicator_library.hpp): its headers only.
        target_include_directories(vantel_shell PUBLIC ${APPINDICATOR_INCLUDE_DIRS})
    else()
        add_library(vantel_shell INTERFACE)
        target_link_libraries(vantel_shell INTERFACE vantel_core)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/shell_extras.cmake)
        include(${CMAKE_SOURCE_DIR}/cmake/shell_extras.cmake)
    endif()

    add_executable(vantel-desktop ${CMAKE_SOURCE_DIR}/src/main.cpp ${VANTEL_EMBEDDED_CPP})
    # The same application with the front-end built for the stand-in service on this machine,
    # which scripts/run starts; built only when asked for.
    add_executable(vantel-desktop-local EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/src/main.cpp
                   ${VANTEL_EMBEDDED_LOCAL_CPP})
    foreach(app vantel-desktop vantel-desktop-local)
        target_compile_options(${app} PRIVATE ${VANTEL_WARNINGS})
        target_link_libraries(${app} PRIVATE vantel_shell)
        add_dependencies(${app} vantel-scanner-lister)
    endforeach()
endif()
