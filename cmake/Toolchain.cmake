# Compiler launcher and warning flags shared by every target of ours.
# A continuous-integration run (CI set) starts from an empty cache, where ccache
# only adds its own hashing to every compile, so it is used for other builds only.
find_program(MORVANE_CCACHE ccache)
if(MORVANE_CCACHE AND NOT DEFINED ENV{CI})
  # Precompiled headers and ccache only work together with these sloppiness settings.
  # Paths are hashed relative to the source root and the working folder is not
  # hashed, so a fresh clone of the same commit in another folder hits the cache.
  # Depend mode hashes the headers that the compiler's own dependency list names
  # (Ninja asks for one) instead of running the preprocessor a second time, which
  # made every cold compile about a tenth slower; a precompiled header that the
  # command line includes is hashed whole in either mode.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 ${MORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# Debug information names files relative to the source and build roots, so object
# files do not depend on where the checkout lies.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

set(MORVANE_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(MORVANE_WERROR)
  list(APPEND MORVANE_WARNINGS -Werror)
endif()

# Debug builds are the test builds: line tables and function names (-g1) are
# enough for stack traces and failure reports and cost far less to write and
# link than full debug information; -DMORVANE_DEBUG_INFO=-g gives a debugger
# everything. Split debug information keeps link times short on small machines.
set(MORVANE_DEBUG_INFO "-g1" CACHE STRING "Debug information of Debug builds (-g1, or -g for a debugger)")
set(CMAKE_C_FLAGS_DEBUG "${MORVANE_DEBUG_INFO}")
set(CMAKE_CXX_FLAGS_DEBUG "${MORVANE_DEBUG_INFO}")
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-gsplit-dwarf)
endif()

# GCC collects its own garbage from a heap of 128 MB on; from 512 MB on, a large
# translation unit compiles about a twentieth faster, for a few hundred MB more
# at its peak.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)
endif()

# The LLVM linker links the test binaries in a fraction of the time of the GNU
# one; it is used where the compiler can call it (scripts/install-deps installs it).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MORVANE_HAS_LLD)
if(MORVANE_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
