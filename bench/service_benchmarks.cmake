# The whole service with the simulated engine, from real pipe clients under Wine
# (scripts/bench service_bench): round trips against the bare echo server, and a scan's
# progress fanned out to 64 clients against the same scan to one.
if(WIN32)
  add_executable(service_bench
    ${CMAKE_CURRENT_LIST_DIR}/ServiceBench.cpp)
  target_link_libraries(service_bench PRIVATE sorvane_service_harness sorvane_bench_support sorvane_service_bench_support sorvane_thirdparty
                                              sorvane_service_pipe_check advapi32 psapi)
  add_dependencies(service_bench SorvaneVelmoraService SorvaneVelmora)
endif()

# Bursts and fan-out through the service (scripts/bench burst_bench): a burst against the echo
# server that writes back each chunk in one call, and every answer to 32 clients against raw
# writes of the same bytes.
if(WIN32)
  add_executable(burst_bench ${CMAKE_CURRENT_LIST_DIR}/BurstBench.cpp)
  target_link_libraries(burst_bench PRIVATE sorvane_service_harness sorvane_bench_support sorvane_service_bench_support sorvane_thirdparty
                                            sorvane_service_pipe_check advapi32 psapi)
  add_dependencies(burst_bench SorvaneVelmoraService SorvaneVelmora)
endif()
