sorvane_add_fuzzer(cli_incoming_fuzzer
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/CliIncomingFuzzer.cpp
                   LIBS sorvane_cli_core)
