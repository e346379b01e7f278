# Writes OUTPUT, the definition of buildRevision: the first seven hexadecimal digits of the
# revision checked out in SOURCE_DIR, or seven zeros outside a git checkout. The file is
# rewritten only when its text changes, so an unchanged revision rebuilds nothing.
set(revision "0000000")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 7 revision)
  endif()
endif()
set(text "// Generated at build time; do not edit.\n#include \"data/BuildRevision.h\"\n\n")
string(APPEND text "const char buildRevision[] = \"${revision}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
