sorvane_add_fuzzer(reactivator_cmdline_fuzzer
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReactivatorCommandLineFuzzer.cpp
                   LIBS sorvane_reactivator_cmdline)
