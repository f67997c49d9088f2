# Helpers shared by every subsystem's CMakeLists.

# Warnings for our own code.
function(vp_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # va_start on a parameter whose type is promoted when passed (an
  # enumeration, a char, a float) is undefined behaviour, which only clang
  # tells: as an error, so that the clang build of the fuzz harnesses stops.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Werror=varargs>)
endfunction()

# vp_add_library(<name> SOURCES ... [DEPS ...])
# One static library per subsystem. DEPS are linked PUBLIC.
function(vp_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  # The Qt headers nearly every file includes, compiled once per library.
  target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch.h")
  vp_unity_build(${name} ${A_SOURCES})
  vp_warnings(${name})
  vp_autogen_follows_sources(${name} ${A_SOURCES})
endfunction()

# A library's sources are compiled a few to a unit: most of each file's work
# is the Qt and standard headers it shares with the others, and a test run
# builds every library twice. The files of one unit share their anonymous
# namespaces and file-local names, so two files of a library never give such
# names two meanings. A file that includes X11's headers stands alone: their
# macros (None, Bool, Status …) break the Qt headers of the files after it.
function(vp_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(src IN LISTS ARGN)
    get_filename_component(path "${src}" ABSOLUTE)
    if(path MATCHES "\\.cpp$" AND EXISTS "${path}")
      file(STRINGS "${path}" x11 REGEX "^#[ \t]*include[ \t]*<X11/")
      if(x11)
        set_source_files_properties("${path}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# Moc runs again for a target whose list of sources changed. Without this a
# header added to a folder after the first build (the folders' sources are
# globbed) is compiled but never given to moc until the build tree is made
# anew: the moc step's own dependencies name only the files it saw last time.
function(vp_autogen_follows_sources target)
  list(JOIN ARGN "\n" listed)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  set(before "")
  if(EXISTS "${file}")
    file(READ "${file}" before)
  endif()
  if(NOT before STREQUAL listed)
    file(WRITE "${file}" "${listed}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
  endif()
endfunction()

# vp_host_browser_module(<target>)
# <target> is a program that opens the browser module. The module holds the
# web-engine code alone and uses the program's copy of everything else it
# needs, so the program exports its symbols and holds the libraries the module
# draws on in whole, the parts it does not use itself too.
function(vp_host_browser_module target)
  set(todo vp_browser)
  set(libraries "")
  while(todo)
    list(POP_FRONT todo library)
    if(NOT TARGET "${library}" OR library IN_LIST libraries)
      continue()
    endif()
    get_target_property(type ${library} TYPE)
    get_target_property(imported ${library} IMPORTED)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    list(APPEND libraries ${library})
    get_target_property(deps ${library} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(files "")
  foreach(library IN LISTS libraries)
    list(APPEND files "$<TARGET_FILE:${library}>")
  endforeach()
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${target} voidpane_browser ${libraries})
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${files} "LINKER:--no-whole-archive")
endfunction()

# Programs below tests/, bench/ and fuzz/ are made without moc (those folders
# turn it off): nearly none declares a class of its own that needs it, and
# each moc step costs a scan and an empty compile. A test whose sources do
# gets it here, and CMake runs again when such a source changes, so that the
# first Q_OBJECT added to a test is seen. Another program there that comes to
# need moc calls this too.
function(vp_automoc_where_needed target)
  foreach(src IN LISTS ARGN)
    get_filename_component(path "${src}" ABSOLUTE)
    if(NOT path MATCHES "\\.(cpp|h)$" OR NOT EXISTS "${path}")
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    file(STRINGS "${path}" hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
    if(hits)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
endfunction()

# vp_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [WEBENGINE] [XVFB] [SCREEN WxH] [TIMEOUT s])
# A GoogleTest binary run by CTest. WEBENGINE tests are run from a plain
# (unsanitised) build beside the sanitised one; XVFB tests run under a
# virtual X server instead of the offscreen platform, of a screen of
# 1280x1024 unless SCREEN says otherwise.
function(vp_add_test name)
  cmake_parse_arguments(A "WEBENGINE;XVFB" "TIMEOUT;SCREEN" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_SCREEN)
    set(A_SCREEN 1280x1024)
  endif()
  add_executable(${name} ${A_SOURCES})
  vp_automoc_where_needed(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vp_testsupport ${A_LIBS})
  target_precompile_headers(${name} REUSE_FROM vp_testpch)
  vp_warnings(${name})
  set(cmd $<TARGET_FILE:${name}>)
  if(A_XVFB)
    set(cmd xvfb-run -a -s "-screen 0 ${A_SCREEN}x24" $<TARGET_FILE:${name}>)
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set(labels ${A_LABELS})
  if(A_WEBENGINE)
    list(APPEND labels webengine)
    set_property(GLOBAL APPEND PROPERTY VP_WEBENGINE_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}")
  if(A_XVFB)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "VP_TEST_USE_DISPLAY=1")
  endif()
endfunction()

# Writes the list of test targets that need the web engine, so that
# scripts/test can build just those in the plain build.
function(vp_write_test_lists)
  get_property(web GLOBAL PROPERTY VP_WEBENGINE_TESTS)
  list(JOIN web "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/webengine-tests.txt" "${text}\n")
endfunction()

# Every *_test.cpp in the calling folder becomes a test binary named
# <folder>_<file>; every *_webtest.cpp one too, labelled as needing the web
# engine. LIBS are linked to each.
function(vp_add_tests_from_glob)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(src IN LISTS tests)
    get_filename_component(base "${src}" NAME_WE)
    vp_add_test(${folder}_${base} SOURCES ${src} LIBS ${A_LIBS} LABELS ${folder})
  endforeach()
  file(GLOB webtests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_webtest.cpp")
  foreach(src IN LISTS webtests)
    get_filename_component(base "${src}" NAME_WE)
    vp_add_test(${folder}_${base} SOURCES ${src} LIBS ${A_LIBS} LABELS ${folder} WEBENGINE)
  endforeach()
endfunction()
