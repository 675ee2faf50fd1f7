# Builds the editor (npm run build -> frontend/dist) and turns dist/ into the
# embedded asset table: one brotli stream per file, linked in with .incbin.
set(FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(FRONTEND_DIST ${FRONTEND_DIR}/dist)
file(GLOB_RECURSE FRONTEND_INPUTS CONFIGURE_DEPENDS
  ${FRONTEND_DIR}/src/*
  ${FRONTEND_DIR}/public/*
  ${FRONTEND_DIR}/index.html
  ${FRONTEND_DIR}/package.json
  ${FRONTEND_DIR}/package-lock.json
  ${FRONTEND_DIR}/vite.config.ts
  ${FRONTEND_DIR}/tailwind.config.*
  ${FRONTEND_DIR}/postcss.config.*)
list(FILTER FRONTEND_INPUTS EXCLUDE REGEX "\\.test\\.(ts|tsx)$")

find_program(NPM_PROGRAM npm REQUIRED)
set(FRONTEND_STAMP ${CMAKE_CURRENT_BINARY_DIR}/frontend.stamp)
add_custom_command(
  OUTPUT ${FRONTEND_STAMP}
  COMMAND ${NPM_PROGRAM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${FRONTEND_STAMP}
  WORKING_DIRECTORY ${FRONTEND_DIR}
  DEPENDS ${FRONTEND_INPUTS}
  COMMENT "Building the editor front end"
  USES_TERMINAL
  VERBATIM)

add_executable(asset_gen tools/asset_gen.cpp)
target_link_libraries(asset_gen PRIVATE PkgConfig::BROTLI)
# The generator runs at build time; sanitizers would only slow it down.
target_compile_options(asset_gen PRIVATE -fno-sanitize=all)
target_link_options(asset_gen PRIVATE -fno-sanitize=all)

set(MONTAVO_ASSET_TABLE ${CMAKE_CURRENT_BINARY_DIR}/asset_table.cpp)
add_custom_command(
  OUTPUT ${MONTAVO_ASSET_TABLE} ${CMAKE_CURRENT_BINARY_DIR}/asset_table.bin
  COMMAND asset_gen ${FRONTEND_DIST} ${MONTAVO_ASSET_TABLE} ${CMAKE_CURRENT_BINARY_DIR}/asset_table.bin
  DEPENDS asset_gen ${FRONTEND_STAMP}
  COMMENT "Compressing the front end into the asset table"
  VERBATIM)
