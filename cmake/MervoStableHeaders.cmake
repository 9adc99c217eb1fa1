# pip builds each time in a new temporary environment, so the headers of
# tbb-devel, scipy-openblas32 and NumPy sit under a new path on every build, and
# a compile command naming a new path recompiles everything. Copies of those
# headers in the build directory, rewritten only when their content changes,
# keep the commands and the header times stable: a second build recompiles
# only what changed.
function(mervo_stable_headers target name)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(copies "")
  set(index 0)
  foreach(dir IN LISTS dirs)
    set(copy "${CMAKE_BINARY_DIR}/dependency-headers/${name}${index}")
    file(GLOB_RECURSE headers RELATIVE "${dir}" "${dir}/*.h" "${dir}/*.hpp")
    foreach(header IN LISTS headers)
      get_filename_component(folder "${copy}/${header}" DIRECTORY)
      file(MAKE_DIRECTORY "${folder}")
      file(COPY_FILE "${dir}/${header}" "${copy}/${header}" ONLY_IF_DIFFERENT)
    endforeach()
    list(APPEND copies "${copy}")
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${copies}")
endfunction()
