# The checked Windows build (scripts/build checked): the Win32 half under a memory checker,
# since the sanitizers do not exist for MinGW's Windows targets. Every program and library
# allocates through the guard-page allocator (platform/win32/checked), so that an overflow or
# a use after free faults at the instruction that does it; libstdc++ checks its bounds and
# preconditions; undefined behaviour traps where it happens, with no runtime library.
option(SORVANE_CHECKED "Windows build with the guard-page allocator, libstdc++ assertions and trapping UBSan" OFF)
if(NOT SORVANE_CHECKED)
  return()
endif()
if(NOT WIN32)
  message(FATAL_ERROR "SORVANE_CHECKED is for the Windows build: the native build has the sanitizers")
endif()

add_compile_definitions(_GLIBCXX_ASSERTIONS)
# GCC 12 spells trap mode -fsanitize-undefined-trap-on-error (-fsanitize-trap=undefined came
# later); either turns every check into a trap instruction and needs no runtime. Compile-only:
# at link time the driver would ask for libubsan, which MinGW does not have.
add_compile_options(-fsanitize=undefined -fsanitize-undefined-trap-on-error)

set(SORVANE_CHECKED_SOURCE ${PROJECT_SOURCE_DIR}/platform/win32/checked)
add_library(sorvane_checked_allocation OBJECT
  ${SORVANE_CHECKED_SOURCE}/GuardPageAllocator.cpp ${SORVANE_CHECKED_SOURCE}/ReplacedAllocation.cpp)
add_library(sorvane_checked_fault_exit OBJECT ${SORVANE_CHECKED_SOURCE}/FaultExit.cpp)

# Once every target exists, each program and library gets the allocator's objects linked into
# it (objects, not an archive, so that its operator new and malloc win over the runtime's),
# and each program the exit on a fault.
function(sorvane_checked_link_every_target)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      if(imported)
        continue()
      endif()
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE sorvane_checked_allocation sorvane_checked_fault_exit)
      elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        target_link_libraries(${target} PRIVATE sorvane_checked_allocation)
      endif()
    endforeach()
  endwhile()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL sorvane_checked_link_every_target)
