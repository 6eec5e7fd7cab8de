# Fails when a .COM's code, data and .bss leave no room for the near heap
# (4 KB at least) and the 8 KB stack below FFFCh.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "([0-9a-fA-F]+) [A-Za-z] __bss_end" found "${symbols}")
math(EXPR end "0x${CMAKE_MATCH_1}")
math(EXPR limit "0xFFFC - 0x2000 - 0x1000")
if(end GREATER limit)
  message(FATAL_ERROR "${NAME}.COM: code and data end at ${CMAKE_MATCH_1}: no room left for the near heap and the stack")
endif()
