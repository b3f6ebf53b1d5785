# Warnings for the project's own code only; linked privately, never onto third-party code.
add_library(zorvin_warnings INTERFACE)
target_compile_options(zorvin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wnull-dereference -Wextra-semi
  $<$<BOOL:${ZORVIN_WERROR}>:-Werror>
  # GCC 12 reports std::string concatenation at -O3 as overlapping memcpy
  # (a known false positive in its libstdc++ headers).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
