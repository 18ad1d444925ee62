// log4cxx 1.0 frees its rolling policy's private part with a mismatched
// size when the process exits; that is the library's, not ours, and would
// end every sanitised child that exits after the log set-up.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
