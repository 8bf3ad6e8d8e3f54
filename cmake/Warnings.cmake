# Warnings for our own targets: call tovik_warnings(<target>) (tovik_library and tovik_executable do).
# -Wshadow: a name that hides another (a parameter hiding a member, a lambda's hiding the enclosing
# scope's); -Wnon-virtual-dtor: a class with virtual functions whose destructor is not virtual.
function(tovik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  if(TOVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
