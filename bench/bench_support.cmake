# Shared by the Windows pipe benchmarks: the echo servers that are their floors, one built
# like our server (completion routines) and one that waits for each operation. Their framing
# pipe client is the tests' own (tests/support).
if(WIN32)
  add_library(sorvane_bench_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/support/CompletionEcho.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/EchoProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/EchoServer.cpp)
  target_include_directories(sorvane_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
  target_link_libraries(sorvane_bench_support PUBLIC sorvane_test_pipe_client sorvane_test_child_process
                        sorvane_win32_handles shell32)
  # What the benchmarks of the installed service share: requests, answer types, the checked
  # client, installing and starting the service.
  add_library(sorvane_service_bench_support STATIC
    ${CMAKE_CURRENT_LIST_DIR}/support/InstalledServiceBench.cpp)
  target_include_directories(sorvane_service_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
  target_link_libraries(sorvane_service_bench_support PUBLIC sorvane_test_pipe_client sorvane_service_harness
                        sorvane_service_pipe_check sorvane_thirdparty)
endif()
