# Turns a message table (messages.txt) into the source of the message-text library:
#   cmake -DINPUT=messages.txt -DOUTPUT=<file> -DFORMAT=rc|cpp -P MessageSource.cmake
# rc:  a STRINGTABLE for the resource-only KOVMSG32.DLL;
# cpp: the sorted table that libkovmsg32.so searches (see MessageTable.h).
#
# The table: lines that start with '#' are comments and empty lines are skipped; every other
# line is a decimal message number (0 to 65535, strictly ascending), a tab and the text,
# printable ASCII, not empty, taken literally. Anything else stops the build with the line
# in question, so that a broken table never yields a library with texts missing.
#
# The lines are walked with string(FIND)/string(SUBSTRING) rather than as a CMake list,
# because texts may hold ';' and '[' ']', which a list would split or join.

foreach(var INPUT OUTPUT FORMAT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MessageSource.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT FORMAT STREQUAL "rc" AND NOT FORMAT STREQUAL "cpp")
  message(FATAL_ERROR "MessageSource.cmake: FORMAT must be rc or cpp, not '${FORMAT}'")
endif()

file(READ "${INPUT}" content)
string(REPLACE "\r\n" "\n" content "${content}")
if(NOT content MATCHES "\n$")
  string(APPEND content "\n")
endif()

set(body "")
set(count 0)
set(previous -1)
set(line_no 0)
while(NOT content STREQUAL "")
  string(FIND "${content}" "\n" end)
  string(SUBSTRING "${content}" 0 ${end} line)
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${content}" ${next} -1 content)
  math(EXPR line_no "${line_no} + 1")

  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([ -~]+)$")
    message(FATAL_ERROR "${INPUT}:${line_no}: expected a number, a tab and a printable ASCII text")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" id "${id}")
  string(LENGTH "${id}" id_digits)
  if(id_digits GREATER 5 OR id GREATER 65535)
    message(FATAL_ERROR "${INPUT}:${line_no}: message number ${id} is out of 0 to 65535")
  endif()
  if(NOT id GREATER previous)
    message(FATAL_ERROR "${INPUT}:${line_no}: message number ${id} does not follow ${previous}")
  endif()
  set(previous ${id})

  if(FORMAT STREQUAL "rc")
    # Resource compiler strings: a quote is doubled, a backslash starts an escape.
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\"\"" text "${text}")
    string(APPEND body "    ${id}, \"${text}\"\n")
  else()
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(APPEND body "    {${id}, \"${text}\"},\n")
  endif()
  math(EXPR count "${count} + 1")
endwhile()

if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no messages")
endif()

set(banner "Generated from ${INPUT} at build time; edit that file, not this one.")
if(FORMAT STREQUAL "rc")
  set(result "// ${banner}\nSTRINGTABLE\nBEGIN\n${body}END\n")
else()
  string(CONCAT result
    "// ${banner}\n#include \"providers/kovmsg32/MessageTable.h\"\n\n"
    "const MessageEntry kMessageTable[] = {\n${body}};\n"
    "const std::size_t kMessageCount = ${count};\n")
endif()

# Rewrite only on change, so that an unchanged table does not relink the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL result)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${result}")
