# The bridge and SDK tests start the real executable ("--mcp-stdio") and the
# official MCP client from the front end's node_modules.
target_compile_definitions(test_agent PRIVATE
  MONTAVO_EXECUTABLE="$<TARGET_FILE:montavo>"
  MONTAVO_MCP_HARNESS="${CMAKE_CURRENT_LIST_DIR}/../mcp/client.mjs"
  MONTAVO_FRONTEND_DIR="${PROJECT_SOURCE_DIR}/frontend")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_LIST_DIR}/serial.cmake)
