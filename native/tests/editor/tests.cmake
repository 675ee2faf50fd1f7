# The editor's end-to-end tests run the real executable under their own Xvfb
# server through WebKitWebDriver, with the desktop layer's test client.
target_sources(test_editor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/webdriver.cpp)
add_dependencies(test_editor montavo)
target_compile_definitions(test_editor PRIVATE
  MONTAVO_EXECUTABLE="$<TARGET_FILE:montavo>"
  MONTAVO_TEST_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/test-artifacts/editor")
# The window manager's close request reaches the window through Xlib, with the
# shell tests' helper.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
target_sources(test_editor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/x11_window.cpp)
target_link_libraries(test_editor PRIVATE PkgConfig::X11)
# The agent tests connect real MCP clients (the official SDK) to the running app.
target_compile_definitions(test_editor PRIVATE
  MONTAVO_MCP_HARNESS="${CMAKE_CURRENT_LIST_DIR}/../mcp/client.mjs")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_LIST_DIR}/serial.cmake)
