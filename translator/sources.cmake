# Sources of the translator library, as absolute paths: the library is built from them
# here, and the discovery and lowering fuzz target compiles them again with its own
# instrumentation.
set(plov_translator_sources
    xbe.cpp kernel_names.cpp
    decode.cpp discovery.cpp
    emitter.cpp lower_integer.cpp lower_string.cpp lower_atomic.cpp lower_flow.cpp lower_special.cpp
    lower_sse.cpp
    output.cpp profile.cpp translate.cpp glue.cpp recognise.cpp)
list(APPEND plov_translator_sources lower_x87.cpp)
list(TRANSFORM plov_translator_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
