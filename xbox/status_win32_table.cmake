# Writes the NT-status-to-Win32-error rows as a C++ initialiser list from the
# tab-separated mapping files given in INPUTS ("|"-separated), one
# "{status, error}," line per row. Lines starting with "#" are comments; any
# other line that is not "0x<8 hex digits><tab><decimal>" stops the build.
# The rows are sorted by status here (fixed-width hexadecimal sorts as
# numbers); duplicates are caught by the table's compile-time order check.
set(rows)
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(input IN LISTS inputs)
  file(STRINGS "${input}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^0x([0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F])\t([0-9]+)$")
      message(FATAL_ERROR "${input}: malformed status row '${line}'")
    endif()
    list(APPEND rows "0x${CMAKE_MATCH_1}u, ${CMAKE_MATCH_2}u")
  endforeach()
endforeach()
list(SORT rows)
set(text "// Generated from the status mapping files; do not edit.\n")
foreach(row IN LISTS rows)
  string(APPEND text "{${row}},\n")
endforeach()
# Rewritten only when it changes, so that an unchanged table rebuilds nothing.
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
