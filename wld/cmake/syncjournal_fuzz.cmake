# The sync-down journal reader's fuzz entry: the libFuzzer program
# syncjournal_fuzz, or a short deterministic run of it as a test.
mhvx_add_fuzz(syncjournal_fuzz LIB wld
  ENTRY tests/fuzz/syncjournal_fuzz.cpp
  TEST SyncJournalFuzz.ShortRun RUNS 600)
