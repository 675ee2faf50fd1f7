# Read by CTest after the discovered tests: the flood keeps every core busy
# with its eight processes, and the window tests beside it have crashed their
# webviews' software renderer, so it runs alone.
set_tests_properties(Flood.KeyedClientsAreAnsweredByTheAppAtTheDesktopLimit
  PROPERTIES RUN_SERIAL TRUE)
