# The editor's end-to-end tests run the real executable under their own Xvfb
# server through WebKitWebDriver, with the desktop layer's test client.
target_sources(test_editor PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui/webdriver.cpp)
add_dependencies(test_editor montavo)
target_compile_definitions(test_editor PRIVATE
  MONTAVO_EXECUTABLE="$<TARGET_FILE:montavo>"
  MONTAVO_TEST_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/test-artifacts/editor")
