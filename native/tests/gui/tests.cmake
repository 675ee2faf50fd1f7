# The GUI tests drive the real desktop layer through a test host program under
# their own Xvfb server, with WebKitWebDriver as the automation driver.
add_executable(desktop_host ${CMAKE_CURRENT_SOURCE_DIR}/tools/desktop_host.cpp)
target_link_libraries(desktop_host PRIVATE montavo_desktop)
add_dependencies(test_gui desktop_host)
target_compile_definitions(test_gui PRIVATE
  MONTAVO_DESKTOP_HOST="$<TARGET_FILE:desktop_host>"
  MONTAVO_TEST_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
# The drag-and-drop test drags real files with the XTest extension.
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
target_link_libraries(test_gui PRIVATE PkgConfig::XTST)
