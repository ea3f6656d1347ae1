# tavoni_document_table(TARGET FUNCTION DEPENDS <targets> ENTRIES /path=file ...)
# A static library whose generated source defines `DocumentTable FUNCTION()`:
# the given files, Brotli-compressed at build time.
function(tavoni_document_table target function)
  cmake_parse_arguments(ARG "" "" "DEPENDS;ENTRIES" ${ARGN})
  set(files)
  foreach(entry IN LISTS ARG_ENTRIES)
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    list(APPEND files "${file}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND embed_documents "${out}" ${function} ${ARG_ENTRIES}
    DEPENDS embed_documents ${files} ${ARG_DEPENDS}
    COMMENT "Compressing documents for ${target}" VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC tavoni_documents)
endfunction()
