# kovmsg32_add_library(<target> <messages file> <output folder>)
#
# Builds a message-text library from a message table (format: MessageSource.cmake):
# - Windows: the resource-only KOVMSG32.DLL, a STRINGTABLE compiled by the resource compiler
#   and linked without the C runtime and without an entry point, so that loading it runs no
#   code and LoadStringA reads it like any string-resource library;
# - elsewhere: libkovmsg32.so, exporting only KovMsgLoadString over the compiled table.
# The source is generated at build time by CMake itself (cmake -P), so the build needs no
# other tool. The output folder lets tests build variants beside the real library.
set(KOVMSG32_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kovmsg32_add_library target messages output_dir)
  if(WIN32)
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}/messages.rc)
    set(format rc)
  else()
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}/MessageTable.cpp)
    set(format cpp)
  endif()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${messages} -DOUTPUT=${generated} -DFORMAT=${format}
            -P ${KOVMSG32_DIR}/MessageSource.cmake
    DEPENDS ${messages} ${KOVMSG32_DIR}/MessageSource.cmake
    COMMENT "Generating the message table of ${target} from ${messages}"
    VERBATIM)

  if(WIN32)
    # The resource compiler is run directly rather than as a CMake language, so that any
    # folder may add a variant without enabling RC in a folder common to all of them.
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}/messages.res.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
              -i ${generated} -o ${object}
      DEPENDS ${generated}
      COMMENT "Compiling the string table of ${target}"
      VERBATIM)
    # A module: loaded at run time only, so there is no import library.
    add_library(${target} MODULE ${object})
    set_target_properties(${target} PROPERTIES
      LINKER_LANGUAGE C PREFIX "" OUTPUT_NAME KOVMSG32 SUFFIX ".DLL"
      LIBRARY_OUTPUT_DIRECTORY ${output_dir})
    # No runtime and an entry point address of 0, which Windows takes as "no entry point":
    # a module of resources only.
    target_link_options(${target} PRIVATE -nostdlib -Wl,-e,0)
  else()
    add_library(${target} MODULE ${generated} ${KOVMSG32_DIR}/KovMsg32.cpp)
    set_target_properties(${target} PROPERTIES
      OUTPUT_NAME kovmsg32 LIBRARY_OUTPUT_DIRECTORY ${output_dir}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
