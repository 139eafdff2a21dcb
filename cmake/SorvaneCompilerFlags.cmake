# How every tree compiles and links: the target's definitions and static runtime, the Wine
# emulator that runs its test programs, and the sanitizers of the native trees. Included before
# the dependencies, so that GoogleTest is built (and instrumented) as our code is.
if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Each .exe and .dll carries its own C++ runtime: nothing from MinGW ships beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Sections at page boundaries in the file as well as in memory. Windows maps an image from its
  # file whatever its file alignment; Wine only where the sections lie at page boundaries in the
  # file, and otherwise copies every section into the process's private memory: with the
  # linker's 512 bytes, the service's and the engine's code were 2.9 MB of its idle memory.
  add_link_options(-Wl,--file-alignment,0x1000)
  set(SORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
else()
  add_compile_options(-fno-omit-frame-pointer)
  if(SORVANE_SANITIZER STREQUAL "address")
    # GCC's "undefined" leaves out float-to-integer overflow, which number reading relies on
    # being checked.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
  elseif(SORVANE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
  elseif(NOT SORVANE_SANITIZER STREQUAL "none")
    message(FATAL_ERROR "SORVANE_SANITIZER must be none, address or thread")
  endif()
  if(SORVANE_FUZZ)
    # Coverage for the fuzzer over all our code; the fuzz targets add the driver.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
