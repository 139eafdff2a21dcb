sorvane_add_fuzzer(pipe_framing_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipeFramingFuzzer.cpp
  LIBS sorvane_pipe_framing)
