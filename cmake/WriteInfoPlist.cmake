# Completes the bundle's Info.plist with what only the build knows and writes
# it beside the executable (rewritten only when its content changes).
#   cmake -DSOURCE=<Info.plist> -DOUTPUT=<file> -DSOURCE_DIR=<checkout>
#         -DCOMPILER=<text> -DSDK=<text> -P WriteInfoPlist.cmake
# "CFBundleVersion" is the number of commits of the checkout; outside a git
# checkout it is left out, and readers show it as absent.

foreach(var SOURCE OUTPUT SOURCE_DIR COMPILER SDK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "WriteInfoPlist: ${var} is not set")
  endif()
endforeach()

file(READ "${SOURCE}" plist)
string(FIND "${plist}" "</dict>" at REVERSE)
if(at LESS 0)
  message(FATAL_ERROR "WriteInfoPlist: ${SOURCE} holds no top-level dictionary")
endif()

set(build_number "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-list --count HEAD
                  OUTPUT_VARIABLE build_number RESULT_VARIABLE git_result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    set(build_number "")
  endif()
endif()

function(xml_text out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(added "")
foreach(pair "CFBundleVersion=${build_number}" "DTXcode=${COMPILER}" "DTSDKName=${SDK}")
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} key)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 value)
  if(value STREQUAL "")
    continue()
  endif()
  string(FIND "${plist}" "<key>${key}</key>" already)
  if(NOT already LESS 0)
    message(FATAL_ERROR "WriteInfoPlist: ${SOURCE} already holds ${key}; the build writes it")
  endif()
  xml_text(value "${value}")
  string(APPEND added "\t<key>${key}</key>\n\t<string>${value}</string>\n")
endforeach()

string(SUBSTRING "${plist}" 0 ${at} head)
string(SUBSTRING "${plist}" ${at} -1 tail)
file(WRITE "${OUTPUT}.new" "${head}${added}${tail}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
