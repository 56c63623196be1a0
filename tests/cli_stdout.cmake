# Runs ze4-tlm with its outputs on standard output, as in a shell pipeline,
# and checks what arrives there: the report of the fixture log byte for byte
# against its golden report, the CSV as a header and one row per beacon, and
# the summary on standard error.
#   cmake -DTOOL=... -DDATA=<tests/data> -DWORK=<folder> -P cli_stdout.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(log ${DATA}/awkward.kss)

# Runs the tool with the arguments given; stdout goes to the file named by OUT.
function(run_tool out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LC_NUMERIC= LANG= ${TOOL} ${ARGN}
                  OUTPUT_FILE ${out} ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ze4-tlm ${ARGN} exited ${status}: ${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

file(SHA256 ${DATA}/awkward.tlm golden)

# Fails unless FILE holds the golden report byte for byte.
function(expect_golden file what)
  file(SHA256 ${file} got)
  if(NOT got STREQUAL golden)
    message(FATAL_ERROR "${what} differs from ${DATA}/awkward.tlm")
  endif()
endfunction()

# Fails unless the last run's standard error matches PATTERN.
function(expect_summary pattern)
  if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "unexpected summary on standard error: ${err}")
  endif()
endfunction()

# The report to standard output: exactly the golden report.
run_tool(${WORK}/report.out -o - ${log})
expect_golden(${WORK}/report.out "the report on standard output")
expect_summary("awkward.kss: 7 beacons, report to standard output")

# The CSV to standard output, the report to a file beside it.
run_tool(${WORK}/csv.out --csv - -o ${WORK}/beside.tlm ${log})
file(STRINGS ${WORK}/csv.out rows)
list(LENGTH rows count)
list(GET rows 0 header)
if(NOT count EQUAL 8 OR NOT header MATCHES "^[^,]+,SeqNo,")
  message(FATAL_ERROR "expected a header and 7 rows on standard output, got ${count} lines")
endif()
expect_golden(${WORK}/beside.tlm "the report written beside the CSV")
expect_summary("7 beacons, report ${WORK}/beside.tlm, CSV to standard output")
