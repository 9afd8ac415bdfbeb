# Scripts a view is given (page scripts the desktop layer injects) live as real
# files beside the code that injects them, where they are type-checked and
# tested with the web UI; this embeds them into a target when it is built.
#
#   vantorel_embed_scripts(<target> <namespace> <folder>)
#
# Every <folder>/<name>.js becomes the header "scripts/<name>.h" on the target's
# include path, defining `<namespace>::<name>` (a NUL-terminated char array).
set(VANTOREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_script.cmake)

function(vantorel_embed_scripts target namespace folder)
  file(GLOB scripts CONFIGURE_DEPENDS ${folder}/*.js)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(headers)
  foreach(script IN LISTS scripts)
    get_filename_component(name ${script} NAME_WE)
    set(header ${out_dir}/scripts/${name}.h)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DIN=${script} -DOUT=${header} -DNAME=${name} -DNAMESPACE=${namespace}
              -P ${VANTOREL_EMBED_SCRIPT}
      DEPENDS ${script} ${VANTOREL_EMBED_SCRIPT}
      COMMENT "Embedding ${name}.js"
      VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  file(MAKE_DIRECTORY ${out_dir}/scripts)
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
