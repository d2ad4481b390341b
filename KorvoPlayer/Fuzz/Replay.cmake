# Every fuzz target's entry point, built in the normal build on the player's own library and run
# by ctest over its seed corpus (label Fuzz): a target that no longer builds, or a seed that now
# traps, fails the suite. The libFuzzer build (clang, KORVO_BUILD_FUZZ) is for the long runs.
set(korvo_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(korvo_fuzz_replay_dir ${CMAKE_BINARY_DIR}/fuzz-replay)

# The writer of the DSD seeds (the fuzz build's korvo_fuzz_seeds); make_tag_seeds.sh runs it too.
add_executable(korvo_fuzz_seeds ${korvo_fuzz_dir}/FuzzSeeds.cpp)
target_include_directories(korvo_fuzz_seeds PRIVATE ${korvo_fuzz_dir}/../Tests)
set_target_properties(korvo_fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${korvo_fuzz_replay_dir})

# Made fresh by the first tests of the label: the DSD containers and the ffmpeg-made tag seeds.
add_test(NAME FuzzSeeds.Write
  COMMAND sh -c "rm -rf corpus && ./korvo_fuzz_seeds corpus && sh '${korvo_fuzz_dir}/make_tag_seeds.sh' . corpus"
  WORKING_DIRECTORY ${korvo_fuzz_replay_dir})
set_tests_properties(FuzzSeeds.Write PROPERTIES FIXTURES_SETUP korvo_fuzz_corpus LABELS Fuzz TIMEOUT 300)

# target: entry point source, seeds (folders under the made corpus or under Fuzz/seeds, split by commas)
set(korvo_fuzz_replays
  "dsf|FuzzDsf.cpp|corpus/dsf"
  "dsdiff|FuzzDsdiff.cpp|corpus/dsdiff"
  "sacd_iso|FuzzSacdIso.cpp|corpus/iso"
  "cover|FuzzCover.cpp|corpus/cover"
  "tagwriter|FuzzTagWriter.cpp|corpus/tagwriter,${korvo_fuzz_dir}/seeds/tagwriter"
  "nodegraph|FuzzNodeGraph.cpp|${korvo_fuzz_dir}/seeds/nodegraph"
  "custom_code|FuzzCustomCode.cpp|${korvo_fuzz_dir}/seeds/custom_code"
  "torrent|FuzzTorrent.cpp|${korvo_fuzz_dir}/seeds/torrent")
foreach(entry IN LISTS korvo_fuzz_replays)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 source)
  list(GET parts 2 seeds)
  string(REPLACE "," ";" seeds "${seeds}")
  add_executable(korvo_fuzz_replay_${name} ${korvo_fuzz_dir}/${source} ${korvo_fuzz_dir}/FuzzReplayMain.cpp)
  target_link_libraries(korvo_fuzz_replay_${name} PRIVATE korvo_core)
  set_target_properties(korvo_fuzz_replay_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${korvo_fuzz_replay_dir})
  add_test(NAME FuzzReplay.${name} COMMAND korvo_fuzz_replay_${name} ${seeds} WORKING_DIRECTORY ${korvo_fuzz_replay_dir})
  set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS Fuzz TIMEOUT 300)
  if(seeds MATCHES "^corpus/")
    set_tests_properties(FuzzReplay.${name} PROPERTIES FIXTURES_REQUIRED korvo_fuzz_corpus)
  endif()
endforeach()
