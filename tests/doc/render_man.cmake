# Renders a manual page with groff, all warnings on, and fails on any
# warning. Without groff the test reports itself skipped.
#   cmake -DGROFF=path -DPAGE=page.1 -P render_man.cmake
if(NOT GROFF)
  message(FATAL_ERROR "groff not found: the page cannot be checked")
endif()
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff ended with ${status}:\n${warnings}")
endif()
