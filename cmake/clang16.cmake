# The project's compiler: clang 16 with libstdc++ (g++ 12 miscompiles C++20 coroutines).
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)

# Every tree keeps line tables only: backtraces, sanitizer reports and profiles need file and line,
# and full debug info costs a quarter of every compile. For a debugging session, configure with
# -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" (or VN_BUILD_TYPE=Debug).
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -gline-tables-only -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -gline-tables-only -DNDEBUG" CACHE STRING "")
