# The end-to-end tests drive the real endpoint with the official MCP client
# harness from the front end's node_modules.
target_compile_definitions(test_tools PRIVATE
  MONTAVO_MCP_HARNESS="${CMAKE_CURRENT_LIST_DIR}/../mcp/client.mjs"
  MONTAVO_FRONTEND_DIR="${PROJECT_SOURCE_DIR}/frontend")
