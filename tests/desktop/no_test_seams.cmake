# The shipped program carries none of the test shell's seams.
file(STRINGS ${PROGRAM} seams REGEX "TIDYFRAME_TEST_|WEBKIT_INSPECTOR_SERVER|tidyframe-test:|tidyframeTest")
if(seams)
  message(FATAL_ERROR "test seams found in ${PROGRAM}: ${seams}")
endif()
