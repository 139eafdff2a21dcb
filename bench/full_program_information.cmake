# Building and serialising the full program information, against serialising it alone.
if(NOT WIN32 AND benchmark_FOUND)
  add_executable(full_program_information_bench
    ${CMAKE_CURRENT_LIST_DIR}/FullProgramInformationBenchmark.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/EngineDouble.cpp ${PROJECT_SOURCE_DIR}/tests/support/ReplyDocuments.cpp)
  target_link_libraries(full_program_information_bench PRIVATE sorvane_commands sorvane_simulated_engine benchmark::benchmark GTest::gtest)
endif()
