# The LV2 build writes the bundle's manifest by loading the freshly built plug-in and constructing
# its processor, which opens a UDP socket. So JUCE's manifest writer runs inside the private test
# network namespace: an imported target named as JUCE's writer stands in for it. JUCE 7.0.5:
# juce_add_plugin, finding that name taken, uses it for the post-build step.
# Include before juce_add_plugin; afterwards make the LV2 target depend on tessarune_lv2_manifest_writer.
get_target_property(tessarune_juce_module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
add_executable(tessarune_lv2_manifest_writer
    "${tessarune_juce_module_path}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp")
target_compile_features(tessarune_lv2_manifest_writer PRIVATE cxx_std_17)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
target_link_libraries(tessarune_lv2_manifest_writer PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)

# In sanitizer builds the writer is instrumented too; the manifest step is no test, so leaks and
# races there do not fail the build (the test suite runs the same code under the sanitizers).
set(tessarune_lv2_manifest_script "${CMAKE_CURRENT_BINARY_DIR}/lv2-manifest-in-test-netns.sh")
file(GENERATE OUTPUT "${tessarune_lv2_manifest_script}"
    CONTENT "#!/bin/sh
export ASAN_OPTIONS=\"\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}detect_leaks=0\"
export TSAN_OPTIONS=\"\${TSAN_OPTIONS:+\$TSAN_OPTIONS:}exitcode=0\"
exec \"${PROJECT_SOURCE_DIR}/scripts/in-test-netns.sh\" \"$<TARGET_FILE:tessarune_lv2_manifest_writer>\" \"$@\"
"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_executable(juce_lv2_helper IMPORTED)
set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${tessarune_lv2_manifest_script}")
