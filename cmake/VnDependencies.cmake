# Every dependency comes from Debian packages installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
# XML property lists are read by a streaming parser whose events build the values.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The stand-in device runtime draws its screens with cairo.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Overlay text: one shaped line with font fallback.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
# Its -pthread would differ from the precompiled header's flags; threads are linked anyway.
set_property(TARGET PkgConfig::PANGOCAIRO PROPERTY INTERFACE_COMPILE_OPTIONS "")
# The image subset of the stand-in platform: drawing, Lanczos scaling, PNG, JPEG and TIFF.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil)
find_library(YUV_LIBRARY yuv REQUIRED)
if(VN_BENCH)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
endif()
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
if(VN_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# Standalone asio with C++20 coroutines: 1.22 does not detect them under clang with libstdc++.
add_library(vn_asio INTERFACE)
target_include_directories(vn_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(vn_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1 ASIO_NO_DEPRECATED)
# No per-thread recycling of coroutine frames: clang keeps the address of asio's thread-local call
# stack in a coroutine's frame across a co_await, so a coroutine resumed on another pool thread
# would take frames from, and give them back to, the first thread's cache.
target_compile_definitions(vn_asio INTERFACE ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
target_link_libraries(vn_asio INTERFACE Threads::Threads)
