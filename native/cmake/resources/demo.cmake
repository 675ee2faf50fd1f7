# Demo clips of the demo project, made at build time (nothing binary is kept in
# the repository) into the resource folder beside the executable. They are made
# again only when the script that makes them changes.
find_program(ESPEAK_PROGRAM espeak-ng REQUIRED)
set(DEMO_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/make-demo-clips)
set(DEMO_DIR ${CMAKE_CURRENT_BINARY_DIR}/demo)
set(DEMO_CLIPS)
foreach(name hook-1 hook-2 hook-3 body-1 body-2 cta-1 cta-2)
  list(APPEND DEMO_CLIPS ${DEMO_DIR}/${name}.mp4)
endforeach()
add_custom_command(
  OUTPUT ${DEMO_CLIPS}
  COMMAND ${DEMO_SCRIPT} ${DEMO_DIR} ${SYSTEM_ffmpeg} ${ESPEAK_PROGRAM}
  DEPENDS ${DEMO_SCRIPT}
  COMMENT "Making the demo clips"
  VERBATIM)
add_custom_target(montavo_demo_clips ALL DEPENDS ${DEMO_CLIPS})
add_dependencies(montavo montavo_demo_clips)

# Where a build run without a resource folder finds the clips: the folder this
# build makes them in.
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/onboarding.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS MONTAVO_DEMO_DEV_DIR="${DEMO_DIR}")
