# Every third-party library the project uses, found once as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(FLACPP REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SPEECHD REQUIRED IMPORTED_TARGET speech-dispatcher)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
find_library(MP3LAME_LIB mp3lame REQUIRED)

# The SONAME of a library that pkg-config found (its `prefix`_LINK_LIBRARIES), for the libraries
# the program opens at their first use instead of linking them.
function(sm_soname var prefix name)
  foreach(file ${${prefix}_LINK_LIBRARIES})
    if(file MATCHES "/lib${name}\\.so$")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
      if(dynamic MATCHES "SONAME +([^\n]+)")
        set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  message(FATAL_ERROR "no SONAME found for lib${name} in ${${prefix}_LINK_LIBRARIES}")
endfunction()

# C and C++ libraries that the program links from their Debian -dev packages' static archives:
# no other library it loads needs them, and as shared objects each one cost every start a map
# and a place in the loader's search list. A target with the property SM_STATIC_DEPS gets the
# archive, everything else (the test build's shared libraries, the benches) the shared library.
# The program exports none of their symbols (--exclude-libs in app/), so a library loaded later
# that brings its own copy keeps to it.
function(sm_static_dep name prefix archive)
  find_library(SM_${prefix}_ARCHIVE NAMES ${archive} HINTS ${${prefix}_LIBRARY_DIRS} REQUIRED)
  add_library(sm_dep_${name} INTERFACE)
  set(static ${SM_${prefix}_ARCHIVE} ${ARGN})
  target_link_libraries(sm_dep_${name} INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:SM_STATIC_DEPS>>,${static},PkgConfig::${prefix}>")
  target_include_directories(sm_dep_${name} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
endfunction()
sm_static_dep(pugixml PUGIXML libpugixml.a)
sm_static_dep(gumbo GUMBO libgumbo.a)
# libFLAC itself stays shared: the sound server's client library loads it anyway.
find_library(SM_FLAC_SHARED FLAC HINTS ${FLACPP_LIBRARY_DIRS} REQUIRED)
sm_static_dep(flacpp FLACPP libFLAC++.a ${SM_FLAC_SHARED})

find_package(nlohmann_json 3.11 REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(sm_asio INTERFACE)
target_include_directories(sm_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(sm_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
add_library(sm_date INTERFACE)
target_include_directories(sm_date SYSTEM INTERFACE ${DATE_INCLUDE_DIR})

find_package(wxWidgets 3.2 COMPONENTS core base)

if(SM_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
endif()
# Debian builds cpp-httplib as a library; its flags (TLS, zlib) must match it.
if(SM_BUILD_TESTS OR SM_BUILD_BENCH)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
