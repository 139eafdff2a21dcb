sorvane_add_fuzzer(text_conversion_fuzzer
                   SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextConversionFuzzer.cpp
                   LIBS sorvane_common)
