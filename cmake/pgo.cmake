# Profile-guided optimization of the core library (g++ release builds, LUMIRA_PGO).
#
# The core is an interpreter of templates and a byte-at-a-time parser: most of its time goes to
# branches whose direction the compiler cannot know. So the build runs in two stages:
#   1. A copy of the project in <build>/pgo-train is built with -fprofile-generate, and only its
#      training program (pgo/train.cpp): the core, instrumented, and the program.
#   2. The program runs once over the golden corpus and a set of generations, writing the profile
#      to <build>/pgo-profile; every source of lumira_core is then compiled with -fprofile-use.
# Functions that the training never ran keep the ordinary optimization
# (-fprofile-partial-training). -fprofile-prefix-path keys the profile by the object's path inside
# its build tree, so that the two trees' objects share one profile.
#
# A change to any source rebuilds the instrumented copy (incrementally); when its program was
# relinked, the training runs again and the whole core is recompiled against the new profile.
include(ExternalProject)

set(pgo_train_dir ${PROJECT_BINARY_DIR}/pgo-train)
set(pgo_profile_dir ${PROJECT_BINARY_DIR}/pgo-profile)
set(pgo_trainer ${pgo_train_dir}/pgo/lumira_pgo_train${CMAKE_EXECUTABLE_SUFFIX})
set(pgo_stamp ${pgo_profile_dir}/trained.stamp)
# The instrumented copy compiles with this build's flags: a profile only fits code compiled alike.
string(TOUPPER "${CMAKE_BUILD_TYPE}" pgo_config)

ExternalProject_Add(lumira_pgo_instrumented
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${pgo_train_dir}
  DOWNLOAD_COMMAND ""
  UPDATE_COMMAND ""
  INSTALL_COMMAND ""
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_CACHE_ARGS
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
    -DCMAKE_C_COMPILER:FILEPATH=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER:FILEPATH=${CMAKE_CXX_COMPILER}
    -DCMAKE_C_COMPILER_LAUNCHER:STRING=${CMAKE_C_COMPILER_LAUNCHER}
    -DCMAKE_CXX_COMPILER_LAUNCHER:STRING=${CMAKE_CXX_COMPILER_LAUNCHER}
    "-DCMAKE_CXX_FLAGS:STRING=${CMAKE_CXX_FLAGS} -fprofile-generate=${pgo_profile_dir} -fprofile-prefix-path=${pgo_train_dir} -fprofile-update=single"
    "-DCMAKE_CXX_FLAGS_${pgo_config}:STRING=${CMAKE_CXX_FLAGS_${pgo_config}}"
    -DLUMIRA_PGO:BOOL=OFF
    -DLUMIRA_PGO_TRAINER:BOOL=ON
    -DLUMIRA_TESTS:BOOL=OFF
    -DLUMIRA_BENCH:BOOL=OFF
    -DLUMIRA_PYTHON:BOOL=OFF
    -DLUMIRA_EXAMPLES:BOOL=OFF
    -DLUMIRA_INSTALL:BOOL=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${pgo_train_dir} --target lumira_pgo_train
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${pgo_trainer})

# Reruns only when the program was relinked (or the corpus changed). Old counts are removed
# first: they would not match the recompiled objects.
file(GLOB pgo_corpus CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/golden/requests/*.json)
add_custom_command(
  OUTPUT ${pgo_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${pgo_profile_dir}
  COMMAND ${pgo_trainer} ${PROJECT_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${pgo_stamp}
  DEPENDS ${pgo_trainer} ${pgo_corpus}
  COMMENT "Training run of the profile-guided build"
  VERBATIM)
add_custom_target(lumira_pgo_profile DEPENDS ${pgo_stamp})
add_dependencies(lumira_pgo_profile lumira_pgo_instrumented)

add_dependencies(lumira_core lumira_pgo_profile)
# A function whose profile does not fit (never expected) is compiled without it, with a warning,
# rather than failing the build.
target_compile_options(lumira_core PRIVATE -fprofile-use=${pgo_profile_dir} -fprofile-prefix-path=${PROJECT_BINARY_DIR}
                                           -fprofile-partial-training -Wno-missing-profile
                                           -Wno-error=coverage-mismatch)
# Every object of the core is compiled again when the profile changes.
get_target_property(pgo_core_sources lumira_core SOURCES)
set_source_files_properties(${pgo_core_sources} TARGET_DIRECTORY lumira_core PROPERTIES OBJECT_DEPENDS ${pgo_stamp})
# The vision parser, run once over a whole document, came out 5 to 8% slower on long documents with
# the profile than without it, long documents in the training or not: it keeps the ordinary build.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/parsing/vision.cpp ${PROJECT_SOURCE_DIR}/src/parsing/vision_json.cpp
                            TARGET_DIRECTORY lumira_core PROPERTIES COMPILE_OPTIONS -fno-profile-use)
