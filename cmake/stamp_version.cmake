# Writes the build's version record: the release tag when one was given at
# configure time, else the git revision of the source tree and whether it has
# uncommitted changes. Runs on every build; rewrites OUT only when it changes.
set(revision "")
set(modified 0)
find_program(GIT git)
if(GIT AND EXISTS "${SRC}")
  execute_process(COMMAND ${GIT} -C "${SRC}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc_top ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc_top EQUAL 0)
    file(REAL_PATH "${SRC}" src_real)
    file(REAL_PATH "${top}" top_real)
  endif()
  # Only the tree's own repository counts: a source copy that merely sits
  # inside some other repository was built outside git.
  if(rc_top EQUAL 0 AND src_real STREQUAL top_real)
    execute_process(COMMAND ${GIT} -C "${SRC}" rev-parse HEAD
                    OUTPUT_VARIABLE rev RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND rev MATCHES "^[0-9a-f]+$")
      set(revision "${rev}")
      execute_process(COMMAND ${GIT} -C "${SRC}" status --porcelain
                      OUTPUT_VARIABLE st RESULT_VARIABLE rc2 ERROR_QUIET)
      if(NOT rc2 EQUAL 0 OR NOT st STREQUAL "")
        set(modified 1)
      endif()
    endif()
  endif()
endif()
if(modified)
  set(modified_text true)
else()
  set(modified_text false)
endif()
set(content "// Generated at build time by cmake/stamp_version.cmake. Do not edit.
#include \"base/buildinfo.h\"
namespace qiv::buildinfo {
const BuildInfo kBuild = {true, \"${TAG}\", \"${revision}\", ${modified_text}, \"${BASE_URL}\"};
}  // namespace qiv::buildinfo
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
