# Run by `cmake --install`: writes one systemd user service from its template (HENTRA_UNIT_TEMPLATE)
# to HENTRA_UNIT, its ExecStart naming the installed program (HENTRA_PROGRAM_PATH) as systemd reads
# a command line: '%' doubled, since systemd reads it as a specifier, and the path quoted, with
# its quotes and backslashes escaped, when it holds a blank, a quote or a backslash, which would
# otherwise split it or be read as escapes.
set(program "${HENTRA_PROGRAM_PATH}")
string(REPLACE "%" "%%" program "${program}")
if(program MATCHES "[ \t\"'\\\\]")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  set(program "\"${program}\"")
endif()
set(HENTRA_PROGRAM "${program}")
message(STATUS "Installing: ${HENTRA_UNIT}")
configure_file("${HENTRA_UNIT_TEMPLATE}" "${HENTRA_UNIT}" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${HENTRA_UNIT}")
