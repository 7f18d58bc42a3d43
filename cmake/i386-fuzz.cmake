# The codec libraries for fuzzing: 32-bit code as in the Linux build, with the sanitizers and
# the coverage the fuzzer steers by compiled in. Undefined behaviour inside a library is
# reported and the run goes on (libjpeg-turbo's shifts of corrupt Huffman data, libtiff's
# deliberate unaligned loads); a memory error stops it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "archiver")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "ranlib")
set(wqz_fuzz_flags "-m32 -msse2 -mfpmath=sse -fsanitize=fuzzer-no-link,address,undefined")
set(CMAKE_C_FLAGS_INIT "${wqz_fuzz_flags}")
set(CMAKE_CXX_FLAGS_INIT "${wqz_fuzz_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -fsanitize=address,undefined")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32 -fsanitize=address,undefined")
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
