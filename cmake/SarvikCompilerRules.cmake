# Compiler rules shared by every target of the project.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(SARVIK_WERROR)
    add_compile_options(-Werror)
  endif()
elseif(MSVC)
  add_compile_options(/W4)
  if(SARVIK_WERROR)
    add_compile_options(/WX)
  endif()
endif()

# IEEE double semantics for code whose results must be identical bit for bit on
# every compiler, optimisation level and target: no FMA contraction (GCC
# contracts by default for C++ as soon as the target has FMA, Clang within
# expressions), no fast-math reassociation. PUBLIC so every consumer of the
# target compiles the same way.
function(sarvik_strict_floating_point target)
  target_compile_options(${target} PUBLIC
    $<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-ffp-contract=off -fno-fast-math>
    $<$<CXX_COMPILER_ID:MSVC>:/fp:precise>)
endfunction()
