# Uninstalling: removes what `cmake --install` of this build wrote, files and the directories the
# install created, and leaves the prefix as the install found it.
#
# CMake lists the files it installed in the build's install manifest, but not the directories it
# made for them. So the install also runs, before its first file, a step that writes down every
# directory on the way to its destinations that does not exist yet (lumira_record_created_dirs);
# uninstalling removes the manifest's files, then those directories that are empty, deepest
# first. A directory that was there before the install, or that holds anything else by then, is
# left alone.
#
# The same file runs in two modes: included from the top CMakeLists.txt it defines the function
# and the target (`uninstall`, or `lumira_uninstall` when the project is embedded in another);
# run with `cmake -P` it uninstalls.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DLUMIRA_MANIFEST=<manifest> [-DLUMIRA_MANIFEST_ALL=<manifest>]
  # -DLUMIRA_CREATED_DIRS=<file>
  foreach(manifest IN ITEMS "${LUMIRA_MANIFEST}" "${LUMIRA_MANIFEST_ALL}")
    if(manifest STREQUAL "")
      continue()
    endif()
    if(NOT EXISTS "${manifest}")
      continue()
    endif()
    file(STRINGS "${manifest}" files)
    foreach(path IN LISTS files)
      if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        message(STATUS "Removing: ${path}")
        file(REMOVE "${path}")
      endif()
    endforeach()
    file(REMOVE "${manifest}")
  endforeach()

  if(EXISTS "${LUMIRA_CREATED_DIRS}")
    file(STRINGS "${LUMIRA_CREATED_DIRS}" dirs)
    # Deepest first: a path sorts after its parent, so the reversed order removes children first.
    list(REMOVE_DUPLICATES dirs)
    list(SORT dirs)
    list(REVERSE dirs)
    set(kept)
    foreach(dir IN LISTS dirs)
      if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
        file(GLOB children LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
        if(children)
          list(APPEND kept "${dir}")
        else()
          message(STATUS "Removing: ${dir}/")
          file(REMOVE_RECURSE "${dir}")
        endif()
      endif()
    endforeach()
    if(kept)
      list(JOIN kept "\n" text)
      file(WRITE "${LUMIRA_CREATED_DIRS}" "${text}\n")
    else()
      file(REMOVE "${LUMIRA_CREATED_DIRS}")
    endif()
  endif()
  return()
endif()

set(LUMIRA_CREATED_DIRS_FILE ${CMAKE_BINARY_DIR}/install_created_dirs.txt)

# Adds to `component` an install step that appends to the build's list every directory on the way
# to `destinations` (install destinations, relative to the prefix or absolute) that does not exist
# yet. Call it before the component's first install rule.
function(lumira_record_created_dirs component)
  set(code "set(lumira_created)\n")
  foreach(destination IN LISTS ARGN)
    string(APPEND code "
if(IS_ABSOLUTE \"${destination}\")
  set(dir \"\$ENV{DESTDIR}${destination}\")
else()
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
endif()
cmake_path(NORMAL_PATH dir)
while(NOT EXISTS \"\${dir}\")
  list(APPEND lumira_created \"\${dir}\")
  cmake_path(GET dir PARENT_PATH parent)
  if(parent STREQUAL dir)
    break()
  endif()
  set(dir \"\${parent}\")
endwhile()
")
  endforeach()
  string(APPEND code "
if(lumira_created)
  list(REMOVE_DUPLICATES lumira_created)
  list(JOIN lumira_created \"\\n\" lumira_created)
  file(APPEND \"${LUMIRA_CREATED_DIRS_FILE}\" \"\${lumira_created}\\n\")
endif()
")
  install(CODE "${code}" COMPONENT ${component})
endfunction()

# The manifest of `cmake --install --component lumira`; top level, also that of a plain
# `cmake --install`, which installs nothing else. Embedded, that one lists the other project's files.
set(uninstall_args -DLUMIRA_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest_lumira.txt)
if(PROJECT_IS_TOP_LEVEL)
  set(uninstall_target uninstall)
  list(APPEND uninstall_args -DLUMIRA_MANIFEST_ALL=${CMAKE_BINARY_DIR}/install_manifest.txt)
else()
  set(uninstall_target lumira_uninstall)
endif()
add_custom_target(${uninstall_target}
  COMMAND ${CMAKE_COMMAND} ${uninstall_args} -DLUMIRA_CREATED_DIRS=${LUMIRA_CREATED_DIRS_FILE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing what cmake --install wrote"
  VERBATIM)
