# Helpers that give every target of the project the same flags, precompiled header and layout.

# lld links the many test, stand-in and fuzz programs in about a third of the default linker's time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_link_options(-fuse-ld=lld-16)
endif()

set(VN_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter -Wno-gnu-zero-variadic-macro-arguments)
# The threading contracts written as annotations (vnbase/threading) are checked at every build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND VN_WARNINGS -Wthread-safety)
endif()

if(VN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VN_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every program stops at its first report, with both stacks of a lock-order inversion, and
  # symbolises without a PATH. At exit, threads still running get 100 ms (not the default second)
  # to race with the teardown: the second was most of the stage's time, as the stand-in's
  # short-lived tools and test programs end with idle threads.
  set(VN_TSAN_DEFAULT_OPTIONS "halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=100")
  find_program(VN_LLVM_SYMBOLIZER NAMES llvm-symbolizer-16 llvm-symbolizer)
  if(VN_LLVM_SYMBOLIZER)
    string(APPEND VN_TSAN_DEFAULT_OPTIONS " external_symbolizer_path=${VN_LLVM_SYMBOLIZER}")
  endif()
  set(VN_TSAN_SUPPRESSIONS_FILE ${CMAKE_SOURCE_DIR}/scripts/tsan-suppressions)
  file(READ ${VN_TSAN_SUPPRESSIONS_FILE} VN_TSAN_SUPPRESSIONS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VN_TSAN_SUPPRESSIONS_FILE})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/sanitizer/ThreadSanitizerDefaults.cpp.in
                 ${CMAKE_BINARY_DIR}/ThreadSanitizerDefaults.cpp @ONLY)
  add_library(vn_sanitizer_defaults OBJECT ${CMAKE_BINARY_DIR}/ThreadSanitizerDefaults.cpp)
  target_compile_options(vn_sanitizer_defaults PRIVATE ${VN_WARNINGS})
endif()
if(VN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# One precompiled header for asio, JSON and the standard library, reused by every target; the test
# programs reuse a second one, built at their optimisation level (a header must match it).
function(vn_add_precompiled_header name)
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_link_libraries(${name} PUBLIC vn_asio nlohmann_json::nlohmann_json)
  target_compile_options(${name} PRIVATE ${VN_WARNINGS} ${ARGN})
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/VnPrecompiled.h)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a time stamp in the header, ccache can cache every compile that includes it.
    target_compile_options(${name} PRIVATE -fpch-instantiate-templates "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# Test code is compiled without optimisation: what it checks is built optimised in the modules, and
# the optimiser took two thirds of every test unit's compile (and of the three trees' builds).
set(VN_TEST_OPTIMISATION -O0)
vn_add_precompiled_header(vn_pch)
vn_add_precompiled_header(vn_test_pch ${VN_TEST_OPTIMISATION})

# Every target finds the modules from the top, the facade and the project's base; the base itself
# finds only its own headers, so that it cannot include the facade or the library.
set(VN_INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR}/base)

# TEST gives a test program's flags: its optimisation level and precompiled header. BASE is for the
# project's base, which stands under everything and uses neither asio nor JSON: it finds its own
# headers only and is compiled without the shared precompiled header, which holds both.
function(vn_configure_target target)
  cmake_parse_arguments(ARG "TEST;BASE" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${VN_WARNINGS})
  if(ARG_BASE)
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/base)
    return()
  endif()
  set(header vn_pch)
  if(ARG_TEST)
    set(header vn_test_pch)
    target_compile_options(${target} PRIVATE ${VN_TEST_OPTIMISATION})
  endif()
  target_include_directories(${target} PUBLIC ${VN_INCLUDE_DIRECTORIES})
  target_link_libraries(${target} PUBLIC vn_asio nlohmann_json::nlohmann_json)
  target_precompile_headers(${target} REUSE_FROM ${header})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fpch-instantiate-templates "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# A module is one static library holding every .cpp below its folder. DEPENDS names the modules it
# includes; each folder's CARD names the folders it may include (scripts/check-floors checks both).
function(vn_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    vn_configure_target(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VN_INCLUDE_DIRECTORIES})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# The sim-to-host entry points are looked up by name in the running program, so every program
# links their library even though nothing refers to it at link time.
function(vn_link_sim2host target)
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" vnsim2host "-Wl,--pop-state")
endfunction()

# A program of a sanitized tree carries the sanitizer's options, whatever environment starts it.
function(vn_link_sanitizer_defaults target)
  if(TARGET vn_sanitizer_defaults)
    target_link_libraries(${target} PRIVATE vn_sanitizer_defaults)
  endif()
endfunction()

# Programs of the project (tools, stand-in processes, the front end).
function(vn_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vn_configure_target(${name})
  vn_link_sanitizer_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  vn_link_sim2host(${name})
endfunction()
