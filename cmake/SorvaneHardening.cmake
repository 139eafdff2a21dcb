# The mitigations every Windows program and library of ours carries. The service runs as
# LocalSystem and parses whatever any local program sends it, so it gets everything the
# toolchain offers; the other shipped files and the tests get the same, so that nothing that
# ships is built differently from what the tests ran. tests/hardening reads each shipped
# file's headers and sections and fails on any flag that did not take.
#
# Included by the top-level CMakeLists.txt after the third-party targets and before our own,
# so that every target of ours, and every static library that ends up inside a shipped file,
# is compiled with these flags.

if(NOT WIN32)
  return()
endif()

# Stack protection on every function with a local array or an address taken. The check
# functions come from GCC's libssp, which the -static link already in force takes from
# libssp.a: no libssp-0.dll ships or is imported.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)

# MinGW-w64's headers check the sizes of the string and stdio calls whose buffers the
# compiler can see (levels 1 and 2; there is no level 3). They only act when optimising,
# which every configuration of the Windows tree does except Debug.
add_compile_definitions(_FORTIFY_SOURCE=2)

# ASLR with a 64-bit randomised base, and DEP. Recent binutils make these the default, but a
# default can change under a toolchain upgrade; spelled out, the link says what ships.
# --dynamicbase also keeps the base relocations of an .exe, without which Windows cannot move
# it and loads it at its preferred address after all.
add_link_options(-Wl,--dynamicbase,--high-entropy-va,--nxcompat)
