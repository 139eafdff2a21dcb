# The installed service's idle memory against a bare service's under the same Wine
# (bench/idle-memory, run by scripts/bench idle_memory).
if(WIN32)
  add_executable(bare_service ${CMAKE_CURRENT_LIST_DIR}/BareService.cpp)
  target_link_libraries(bare_service PRIVATE sorvane_win32_handles)
  target_link_options(bare_service PRIVATE -municode)
endif()
