# Shared by the Windows pipe benchmarks: the bare echo server that is their floor, and a
# framing pipe client.
if(WIN32)
  add_library(sorvane_bench_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/support/EchoServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/BenchClient.cpp)
  target_include_directories(sorvane_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
  target_link_libraries(sorvane_bench_support PUBLIC sorvane_pipe_framing)
endif()
