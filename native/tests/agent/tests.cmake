# The bridge and SDK tests start the real executable ("--mcp-stdio") and the
# official MCP client from the front end's node_modules.
target_compile_definitions(test_agent PRIVATE
  MONTAVO_EXECUTABLE="$<TARGET_FILE:montavo>"
  MONTAVO_MCP_HARNESS="${CMAKE_CURRENT_LIST_DIR}/../mcp/client.mjs"
  MONTAVO_FRONTEND_DIR="${PROJECT_SOURCE_DIR}/frontend")
# The flood test runs the real app on an X server of its own, with the window
# tests' display helper.
target_sources(test_agent PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/webdriver.cpp)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_LIST_DIR}/serial.cmake)
