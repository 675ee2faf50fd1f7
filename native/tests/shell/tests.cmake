# The window tests start the real executable under an Xvfb server of their own
# and talk to its window through Xlib.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(test_shell PRIVATE PkgConfig::X11)
target_compile_definitions(test_shell PRIVATE MONTAVO_EXECUTABLE="$<TARGET_FILE:montavo>")
