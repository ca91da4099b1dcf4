# Every dependency comes from Debian packages installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
if(VN_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# Standalone asio with C++20 coroutines: 1.22 does not detect them under clang with libstdc++.
add_library(vn_asio INTERFACE)
target_include_directories(vn_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(vn_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1 ASIO_NO_DEPRECATED)
target_link_libraries(vn_asio INTERFACE Threads::Threads)
