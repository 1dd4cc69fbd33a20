# Turns files into byte arrays compiled into the program (g++ 12 has no #embed).
# lumra_embed(<prefix> <symbol> <file> [<symbol> <file> ...]) sets <prefix>_SOURCES.
# Each symbol becomes `std::string_view lumra::embedded::<symbol>()` declared in
# generated/embedded.hpp.
function(lumra_embed prefix)
  set(out_dir ${PROJECT_BINARY_DIR}/generated)
  set(header ${out_dir}/embedded.hpp)
  set(decls "")
  set(sources "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args symbol file)
    set(src ${out_dir}/embedded_${symbol}.cpp)
    add_custom_command(OUTPUT ${src}
      COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${src} -DSYMBOL=${symbol}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_file.cmake
      DEPENDS ${file} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_file.cmake
      COMMENT "Embedding ${file}")
    string(APPEND decls "std::string_view ${symbol}();\n")
    list(APPEND sources ${src})
  endwhile()
  file(CONFIGURE OUTPUT ${header} CONTENT
"// Generated: files compiled into the program.
#pragma once
#include <string_view>
namespace lumra::embedded {
${decls}}
")
  set(${prefix}_SOURCES ${sources} PARENT_SCOPE)
endfunction()
