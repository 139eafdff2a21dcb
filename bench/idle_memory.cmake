# The installed service's idle memory against a bare service's under the same Wine
# (bench/idle-memory, run by scripts/bench idle_memory).
if(WIN32)
  add_executable(bare_service ${CMAKE_CURRENT_LIST_DIR}/BareService.cpp)
  target_link_libraries(bare_service PRIVATE sorvane_win32_handles)
  target_link_options(bare_service PRIVATE -municode)
  # The floor is what any service costs: without the stack protector, whose guard is seeded
  # through CryptGenRandom, which loads a crypto provider and with it, in Wine, user32 and the
  # font libraries, a megabyte that the service pays for its hardening and the comparison shows.
  target_compile_options(bare_service PRIVATE -fno-stack-protector -U_FORTIFY_SOURCE)
  # Without its debug info, as the installed service runs: Wine reads a program's debug sections
  # into its memory, which would make the floor a megabyte and more higher than it is.
  add_custom_command(TARGET bare_service POST_BUILD COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:bare_service>
                     VERBATIM)
endif()
