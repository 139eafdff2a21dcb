# The pipe server against a bare Win32 echo server (Windows, run under Wine by
# scripts/bench), and the framing against a plain memchr scan (native).
if(WIN32)
  add_executable(pipe_server_bench ${CMAKE_CURRENT_LIST_DIR}/pipe/PipeServerBench.cpp)
  target_link_libraries(pipe_server_bench PRIVATE sorvane_namedpipes sorvane_bench_support)
else()
  add_executable(pipe_framing_bench ${CMAKE_CURRENT_LIST_DIR}/pipe/PipeFramingBench.cpp)
  target_link_libraries(pipe_framing_bench PRIVATE sorvane_pipe_framing)
endif()
