// Developer messages of the bindings: why a file did not load, and what a script may have
// meant. All go to stderr, once per distinct text; stdout is left to the contract's lines.
#pragma once

// Clears the reason of the last refused load, before a loader runs.
void Load_Report_Begin();
// "stoat: cannot load the <what> <path>: <reason>[; <consequence>]" for the load that just
// failed, with the loader's reason (Load_Error_Reason).
void Load_Report_Failure(const char* what, const char* path, const char* consequence = nullptr);
// A warning line "stoat: <text>", once per distinct text.
void Diagnostic_Warn(const char* text);
