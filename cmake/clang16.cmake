# The project's compiler: clang 16 with libstdc++ (g++ 12 miscompiles C++20 coroutines).
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
