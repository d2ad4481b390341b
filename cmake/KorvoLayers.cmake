# Static libraries made from a layers file (scripts/check_layers.py --libraries): one per library
# of the file's [libraries] section, holding the .cpp files of its layers, and linking (PUBLIC)
# only the libraries holding the layers its layers use. The file says which source is where, so
# moving a file between layers needs no edit here.
#
# korvo_layer_libraries(<target prefix> <source folder> <layers file> <out var> [EXCLUDE <sources>...])
# Sets <out var> to the library names, bottom first (the targets are <prefix><name>; a library
# with no sources is an INTERFACE target). Each source gets the property KORVO_LIBRARY, the
# target it is in (also for excluded sources: the library their layer is in).
find_program(KORVO_PYTHON3 python3 REQUIRED)
set(KORVO_LAYERS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/check_layers.py)

function(korvo_layer_libraries prefix source_dir layers out_var)
  cmake_parse_arguments(arg "" "" "EXCLUDE" ${ARGN})
  # An edited layers file or script configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layers} ${KORVO_LAYERS_SCRIPT})
  execute_process(
    COMMAND ${KORVO_PYTHON3} ${KORVO_LAYERS_SCRIPT} --libraries --source ${source_dir} --layers ${layers}
    OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The libraries of ${layers} cannot be made: ${problem}")
  endif()
  # New files are found at the next configure, as with a glob.
  file(GLOB_RECURSE seen CONFIGURE_DEPENDS ${source_dir}/*.cpp ${source_dir}/*.c)

  string(REPLACE "\n" ";" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    separate_arguments(words UNIX_COMMAND "${line}")
    list(POP_FRONT words kind name)
    if(kind STREQUAL "library")
      list(APPEND names ${name})
      set(uses_${name} ${words})
      set(sources_${name})
    elseif(kind STREQUAL "source")
      list(GET words 1 library)
      set(abs ${source_dir}/${name})
      set_property(SOURCE ${abs} PROPERTY KORVO_LIBRARY ${prefix}${library})
      if(NOT abs IN_LIST arg_EXCLUDE)
        list(APPEND sources_${library} ${abs})
      endif()
    else()
      message(FATAL_ERROR "Unexpected line from ${KORVO_LAYERS_SCRIPT}: ${line}")
    endif()
  endforeach()

  foreach(name IN LISTS names)
    set(deps)
    foreach(used IN LISTS uses_${name})
      list(APPEND deps ${prefix}${used})
    endforeach()
    if(sources_${name})
      add_library(${prefix}${name} STATIC ${sources_${name}})
      target_link_libraries(${prefix}${name} PUBLIC ${deps})
    else()
      add_library(${prefix}${name} INTERFACE)
      target_link_libraries(${prefix}${name} INTERFACE ${deps})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The libraries holding the given sources link the given libraries (PUBLIC), so that a library
# links what its own code calls wherever the layers file puts that code.
# korvo_link_where(SOURCES <sources>... LIBRARIES <libraries>...)
function(korvo_link_where)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  set(targets)
  foreach(src IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH src NORMALIZE)
    get_source_file_property(target ${src} KORVO_LIBRARY)
    if(NOT target)
      message(FATAL_ERROR "${src} is in no library of the layers file")
    endif()
    list(APPEND targets ${target})
  endforeach()
  list(REMOVE_DUPLICATES targets)
  foreach(target IN LISTS targets)
    target_link_libraries(${target} PUBLIC ${arg_LIBRARIES})
  endforeach()
endfunction()
