# Compiles the JUCE modules once into one static library that the app, the
# widget program and every test binary link.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Fixes to JUCE that Debian's modules lack: each cmake/juce-patches/<module>.patch is applied to
# a copy of that module in the build tree, and the module's sources are compiled from the copy.
# Only a module's own .cpp files may change: the other modules keep including the installed
# headers, so a changed header would give two definitions of one class.
# The copy is made again only when a patch or the installed module changes, so ninja and
# ccache see the same files on every configure.
find_program(KORVO_PATCH_PROGRAM patch REQUIRED)
file(GLOB korvo_juce_patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch)
foreach(korvo_patch IN LISTS korvo_juce_patches)
  # An edited patch runs the configure step again, which applies it to a fresh copy.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${korvo_patch})
  get_filename_component(korvo_module ${korvo_patch} NAME_WE)
  set(korvo_src ${JUCE_MODULES_DIR}/${korvo_module})
  set(korvo_dst ${CMAKE_BINARY_DIR}/juce-patched/${korvo_module})
  if(NOT IS_DIRECTORY ${korvo_src} OR NOT TARGET ${korvo_module})
    message(FATAL_ERROR "JUCE patch ${korvo_patch}: no module ${korvo_module} in ${JUCE_MODULES_DIR}")
  endif()
  file(STRINGS ${korvo_patch} korvo_headers REGEX "^\\+\\+\\+ .*\\.h")
  if(korvo_headers)
    message(FATAL_ERROR "JUCE patch ${korvo_patch} changes a header: ${korvo_headers}")
  endif()
  file(SHA256 ${korvo_patch} korvo_patch_hash)
  file(SHA256 ${korvo_src}/${korvo_module}.h korvo_module_hash)
  set(korvo_stamp "${korvo_patch_hash} ${korvo_module_hash}")
  set(korvo_old_stamp "")
  if(EXISTS ${korvo_dst}.stamp)
    file(READ ${korvo_dst}.stamp korvo_old_stamp)
  endif()
  if(NOT korvo_old_stamp STREQUAL korvo_stamp)
    file(REMOVE_RECURSE ${korvo_dst} ${korvo_dst}.stamp)
    file(COPY ${korvo_src} DESTINATION ${CMAKE_BINARY_DIR}/juce-patched)
    execute_process(
      COMMAND ${KORVO_PATCH_PROGRAM} -p1 --forward --batch --silent -d ${korvo_dst} -i ${korvo_patch}
      RESULT_VARIABLE korvo_patch_result OUTPUT_VARIABLE korvo_patch_out ERROR_VARIABLE korvo_patch_out)
    if(NOT korvo_patch_result EQUAL 0)
      file(REMOVE_RECURSE ${korvo_dst})
      message(FATAL_ERROR "JUCE patch ${korvo_patch} does not apply to ${korvo_src}:\n${korvo_patch_out}")
    endif()
    # The copy keeps the installed files' old times; a file that an earlier patch changed would
    # then look older than its object and not be compiled again.
    file(GLOB_RECURSE korvo_copied ${korvo_dst}/*)
    file(TOUCH_NOCREATE ${korvo_copied})
    file(WRITE ${korvo_dst}.stamp "${korvo_stamp}")
  endif()
  # The module's interface target lists its .cpp files: compile them from the patched copy.
  get_target_property(korvo_sources ${korvo_module} INTERFACE_SOURCES)
  list(TRANSFORM korvo_sources REPLACE "^${korvo_src}/" "${korvo_dst}/")
  set_target_properties(${korvo_module} PROPERTIES INTERFACE_SOURCES "${korvo_sources}")
endforeach()

pkg_check_modules(KORVO_JUCE_SYSLIBS REQUIRED IMPORTED_TARGET
  flac vorbisfile vorbisenc vorbis ogg libpng libjpeg zlib
  alsa freetype2 fontconfig fribidi x11 xext xrandr xinerama xcursor gl)
# libcurl's headers only: the framework and the player open the library when they first fetch
# (JUCE_LOAD_CURL_SYMBOLS_LAZILY, Utils/CurlLibrary), not at every start.
pkg_check_modules(KORVO_CURL REQUIRED libcurl)

add_library(korvo_juce STATIC)
# Position-independent so that the test plug-in (a shared module) links these same objects;
# the programs are position-independent executables already, so their code hardly changes.
set_target_properties(korvo_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

# No juce_opengl: the visualisation drives GL on an EGL context of its own, and the module was
# half a minute of compiling for nothing.
target_link_libraries(korvo_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures
    juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
    juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
    juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp
    juce::juce_osc juce::juce_cryptography
  PUBLIC
    PkgConfig::KORVO_JUCE_SYSLIBS
    Threads::Threads ${CMAKE_DL_LIBS} rt)
target_include_directories(korvo_juce PUBLIC ${KORVO_CURL_INCLUDE_DIRS})

find_package(Threads REQUIRED)

target_compile_definitions(korvo_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_MP3AUDIOFORMAT=1
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
  $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
  $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)

# Re-export what the module interface targets contributed, without compiling them again.
target_include_directories(korvo_juce INTERFACE $<TARGET_PROPERTY:korvo_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(korvo_juce INTERFACE $<TARGET_PROPERTY:korvo_juce,COMPILE_DEFINITIONS>)
target_compile_options(korvo_juce PRIVATE -w)

# VST3 hosting is compiled into the module library only: the program reaches it through the
# format manager's default formats and never names the VST3 format class, so the rest of the
# code keeps the module headers' default (and its compiled objects).
set_property(SOURCE ${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp
  TARGET_DIRECTORY korvo_juce APPEND PROPERTY COMPILE_DEFINITIONS JUCE_PLUGINHOST_VST3=1)

# Modules the player never waits on for speed (plug-in hosting, the extra windows, OSC, hashing,
# value trees, the message loop) compile at -O1, in well under the time of -O3.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  foreach(korvo_module juce_audio_processors juce_gui_extra juce_audio_utils juce_osc juce_cryptography
                       juce_data_structures juce_events)
    set(korvo_module_dir ${JUCE_MODULES_DIR}/${korvo_module})
    if(EXISTS ${CMAKE_BINARY_DIR}/juce-patched/${korvo_module}.stamp)
      set(korvo_module_dir ${CMAKE_BINARY_DIR}/juce-patched/${korvo_module})
    endif()
    set_property(SOURCE ${korvo_module_dir}/${korvo_module}.cpp
      TARGET_DIRECTORY korvo_juce APPEND PROPERTY COMPILE_OPTIONS -O1)
  endforeach()
endif()
