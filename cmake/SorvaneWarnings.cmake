# Every target of ours, in every tree, builds without a warning: a new one stops the build
# where it appears instead of scrolling past. -Wswitch-enum makes a switch name every
# enumerator even beside a default, so that a new command or message kind fails the build
# at each switch that does not handle it yet.
add_compile_options(-Wall -Wextra -Wshadow -Wswitch-enum)
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
