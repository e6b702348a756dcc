# What loading one of our shared libraries costs a program, before it calls
# anything: every library it needs is mapped and relocated, and its own
# relocations write pages that then are copied.  The C++ run-time is linked
# in, hidden, so that libstdc++ and libgcc_s (thousands of symbol lookups)
# are not loaded with it; the sanitizer builds keep the shared run-time,
# whose allocation functions the sanitizers replace.  Libraries nothing of
# ours calls are dropped, and relative relocations are packed where the
# linker can.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" QV_LINKER_PACKS_RELATIVE_RELOCS)

if(QV_SANITIZE OR QV_TSAN OR QV_BUILD_FUZZ)
  set(QV_STATIC_CXX_RUNTIME OFF)
else()
  set(QV_STATIC_CXX_RUNTIME ON)
endif()

function(qv_lean_shared_library target)
  if(QV_STATIC_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                        -Wl,--exclude-libs,ALL)
  endif()
  target_link_options(${target} PRIVATE -Wl,-O1 -Wl,--as-needed -Wl,--hash-style=gnu)
  if(QV_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()
