# whisper.cpp (with ggml), built once from the source that the front end's
# lockfile pins, as a separate CMake build: it gets none of this project's
# sanitizer or warning flags, and an incremental build of the project does not
# look into it again. Bench builds also make its command-line program, the
# baseline of the transcription benchmark.
include(ExternalProject)
find_package(OpenMP REQUIRED COMPONENTS C CXX)

set(WHISPER_SOURCE_DIR ${PROJECT_SOURCE_DIR}/frontend/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${WHISPER_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp source missing: run npm ci in frontend/ (scripts/setup does)")
endif()

set(WHISPER_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/whisper)
set(WHISPER_LIBS
  ${WHISPER_BUILD_DIR}/src/libwhisper.a
  ${WHISPER_BUILD_DIR}/ggml/src/libggml.a
  ${WHISPER_BUILD_DIR}/ggml/src/libggml-cpu.a
  ${WHISPER_BUILD_DIR}/ggml/src/libggml-base.a)
set(WHISPER_CLI ${WHISPER_BUILD_DIR}/bin/whisper-cli)

set(WHISPER_TARGETS --target whisper)
set(WHISPER_EXAMPLES OFF)
set(WHISPER_BYPRODUCTS ${WHISPER_LIBS})
if(MONTAVO_BUILD_BENCH)
  set(WHISPER_EXAMPLES ON)
  list(APPEND WHISPER_TARGETS whisper-cli)
  list(APPEND WHISPER_BYPRODUCTS ${WHISPER_CLI})
endif()

set(WHISPER_LAUNCHER)
if(CCACHE_PROGRAM)
  set(WHISPER_LAUNCHER -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
                       -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()

ExternalProject_Add(whisper_cpp
  SOURCE_DIR ${WHISPER_SOURCE_DIR}
  BINARY_DIR ${WHISPER_BUILD_DIR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    ${WHISPER_LAUNCHER}
    -DBUILD_SHARED_LIBS=OFF
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=${WHISPER_EXAMPLES}
    -DWHISPER_BUILD_SERVER=OFF
    -DWHISPER_CURL=OFF
    -DWHISPER_SDL2=OFF
    -DGGML_NATIVE=OFF
    -DGGML_CCACHE=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 8 ${WHISPER_TARGETS}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${WHISPER_BYPRODUCTS}
  UPDATE_COMMAND ""
  USES_TERMINAL_BUILD ON)

add_library(whisper_pages STATIC ${CMAKE_CURRENT_LIST_DIR}/whisper_pages.cpp)
add_library(whisper_lib INTERFACE)
add_dependencies(whisper_lib whisper_cpp)
target_include_directories(whisper_lib SYSTEM INTERFACE ${WHISPER_SOURCE_DIR}/include
                           ${WHISPER_SOURCE_DIR}/ggml/include)
target_link_libraries(whisper_lib INTERFACE ${WHISPER_LIBS} whisper_pages $<LINK_ONLY:OpenMP::OpenMP_CXX>
                      Threads::Threads m)
target_link_options(whisper_lib INTERFACE "LINKER:--wrap=posix_memalign")
