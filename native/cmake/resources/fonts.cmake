# Overlay fonts: the TrueType files of the four families the editor draws text
# overlays with, taken from the front end's npm font packages so that renders
# and the window use the very same files. Copied into the resource folder
# beside the executable ("fonts"), where the subtitle filter gets them from.
set(OVERLAY_FONT_PACKAGES ${PROJECT_SOURCE_DIR}/frontend/node_modules/@expo-google-fonts)
set(OVERLAY_FONT_SOURCES)
foreach(entry
    "space-grotesk;SpaceGrotesk"
    "jetbrains-mono;JetBrainsMono"
    "lora;Lora"
    "inter;Inter")
  list(GET entry 0 package)
  list(GET entry 1 prefix)
  foreach(weight 400Regular 500Medium 700Bold)
    list(APPEND OVERLAY_FONT_SOURCES ${OVERLAY_FONT_PACKAGES}/${package}/${weight}/${prefix}_${weight}.ttf)
  endforeach()
endforeach()

set(OVERLAY_FONTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(OVERLAY_FONT_OUTPUTS)
foreach(src ${OVERLAY_FONT_SOURCES})
  get_filename_component(name ${src} NAME)
  list(APPEND OVERLAY_FONT_OUTPUTS ${OVERLAY_FONTS_DIR}/${name})
endforeach()

add_custom_command(
  OUTPUT ${OVERLAY_FONT_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OVERLAY_FONTS_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OVERLAY_FONT_SOURCES} ${OVERLAY_FONTS_DIR}
  DEPENDS ${OVERLAY_FONT_SOURCES}
  COMMENT "Copying the overlay fonts"
  VERBATIM)
add_custom_target(montavo_fonts ALL DEPENDS ${OVERLAY_FONT_OUTPUTS})
add_dependencies(montavo montavo_fonts)

# montavo (and montavo-call) sit in this folder, so the resource folder of a
# build tree is this one; renders without a resource folder (benchmarks) fall
# back to it as well.
target_compile_definitions(montavo_core PRIVATE MONTAVO_DEV_FONTS_DIR="${OVERLAY_FONTS_DIR}")
