sorvane_add_fuzzer(message_reading_fuzzer
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessageReadingFuzzer.cpp
                   LIBS sorvane_protocol)
