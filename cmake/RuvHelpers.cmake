# Helpers shared by the library, the modules, the tests and the benchmarks.

# libgcrypt: the shared system library natively; the static mingw build on Windows.
function(ruv_link_gcrypt target)
  if(RUV_WIN32)
    target_link_libraries(${target} PRIVATE
      /usr/i686-w64-mingw32/lib/libgcrypt.a /usr/i686-w64-mingw32/lib/libgpg-error.a ws2_32)
  else()
    find_library(RUV_GCRYPT_LIB gcrypt REQUIRED)
    find_library(RUV_GPGERROR_LIB gpg-error REQUIRED)
    target_link_libraries(${target} PRIVATE ${RUV_GCRYPT_LIB} ${RUV_GPGERROR_LIB})
  endif()
endfunction()

# An include root: a directory in the build tree holding links to the given
# folders of src/, so that a target that puts it on its include path sees those
# headers under their usual names ("common/der.h") and nothing else of src/.
# RUV_ROOT_<name> names the directory.
function(ruv_include_root name)
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(dir IN LISTS ARGN)
    if(NOT IS_SYMLINK ${root}/${dir})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
  set(RUV_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

# The common root: the header-only pieces every part of the tree shares (the DER
# toolkit, named OIDs, the one wipe and secure allocator, byte order, PKCS#1
# blocks) and the public interfaces in include/. The companion modules and the
# tools put this and nothing else of the library on their include path.
ruv_include_root(common common)
add_library(ruv_common INTERFACE)
target_include_directories(ruv_common INTERFACE ${RUV_ROOT_common} ${PROJECT_SOURCE_DIR}/include)

# A companion module (shared object / DLL) loaded by name at run time.
# On Linux it is libNAME.so, on Windows NAME.dll, both in the output directory.
function(ruv_add_module name)
  cmake_parse_arguments(M "" "DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ruv_common)
  if(RUV_WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
    if(M_DEF)
      target_sources(${name} PRIVATE ${M_DEF})
    endif()
    target_link_options(${name} PRIVATE -Wl,--kill-at)
  else()
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  endif()
  if(M_LIBS)
    target_link_libraries(${name} PRIVATE ${M_LIBS})
  endif()
endfunction()

# A GoogleTest executable, run from the output directory, where the library and
# the modules sit: whole (one Wine start per executable on Windows), or, with
# GROUPS (GoogleTest filters), as one ctest per group plus one for the remaining
# cases. A 32-bit Windows process has room for a limited number of module loads
# (each mingw DLL takes thread-local-storage slots that its unload does not give
# back), and every end-to-end case installs and loads a fresh copy of the library
# and its modules: the groups keep each process well below that limit.
function(ruv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS;GROUPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests/common)
  target_compile_definitions(${name} PRIVATE
    RUV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RUV_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    RUV_OUT_DIR="${RUV_OUT}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(tests)
  if(T_GROUPS)
    set(index 0)
    set(all)
    foreach(filter IN LISTS T_GROUPS)
      math(EXPR index "${index} + 1")
      add_test(NAME ${name}_${index} COMMAND ${name} --gtest_filter=${filter} WORKING_DIRECTORY ${RUV_OUT})
      list(APPEND tests ${name}_${index})
      string(APPEND all ":${filter}")
    endforeach()
    string(SUBSTRING "${all}" 1 -1 all)
    add_test(NAME ${name}_rest COMMAND ${name} --gtest_filter=-${all} WORKING_DIRECTORY ${RUV_OUT})
    list(APPEND tests ${name}_rest)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${RUV_OUT})
    list(APPEND tests ${name})
  endif()
  # The suites make hundreds of the software key's PIN derivations: at its smallest
  # memory (8 MiB) instead of the default 64 MiB.
  set_tests_properties(${tests} PROPERTIES TIMEOUT 1200 ENVIRONMENT "VMSOFTTOGM_KDF_MEMORY=8192")
  if(RUV_WIN32)
    # Under Wine every suite shares the prefix's C: drive, where the library's
    # configuration and log live: suites that use it must not overlap.
    set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK wine_system_drive)
  endif()
endfunction()
