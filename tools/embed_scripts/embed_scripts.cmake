# Scripts a view is given (page scripts the desktop layer injects) live as real
# files beside the code that injects them, where they are type-checked and
# tested with the web UI; this embeds them into a target when it is built.
#
#   vantorel_embed_scripts(<target> <namespace> <folder>)
#
# Every <folder>/<name>.js becomes a header on the target's include path named as
# the script is under src/ ("platform/scripts/<name>.h" for src/platform/scripts),
# so that it is included as a header of the folder that injects it; it defines
# `<namespace>::<name>` (a NUL-terminated char array).
set(VANTOREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_script.cmake)

function(vantorel_embed_scripts target namespace folder)
  file(GLOB scripts CONFIGURE_DEPENDS ${folder}/*.js)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  file(RELATIVE_PATH under_src ${CMAKE_SOURCE_DIR}/src ${folder})
  if(under_src MATCHES "^\\.\\.")
    message(FATAL_ERROR "vantorel_embed_scripts: ${folder} is not under ${CMAKE_SOURCE_DIR}/src")
  endif()
  set(headers)
  foreach(script IN LISTS scripts)
    get_filename_component(name ${script} NAME_WE)
    set(header ${out_dir}/${under_src}/${name}.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DIN=${script} -DOUT=${header} -DNAME=${name} -DNAMESPACE=${namespace}
              -P ${VANTOREL_EMBED_SCRIPT}
      DEPENDS ${script} ${VANTOREL_EMBED_SCRIPT}
      COMMENT "Embedding ${name}.js"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  file(MAKE_DIRECTORY ${out_dir}/${under_src})
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
