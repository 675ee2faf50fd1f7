# Read by CTest after the discovered tests: the flood at the media server keeps
# every core busy with its eight processes, like the endpoint's flood, so it
# runs alone.
set_tests_properties(MediaFlood.TheEndpointAndTheWindowsMediaAreServedThroughAFloodAtItsPort
  PROPERTIES RUN_SERIAL TRUE)
