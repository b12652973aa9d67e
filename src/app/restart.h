// Restarting the game: the frame loop ends and the process image is replaced by a fresh
// one of the same program, in the folder it was started in, with the same arguments.
#pragma once

// Keeps the arguments and the folder the process was started in (before any change of
// folder), for Restart_Exec. `argv` must outlive the process (main's).
void Restart_Remember_Start(char** argv);
// Asks for a restart at the end of the current frame (stoat.restart).
void Restart_Request();
bool Restart_Requested();
// Flushes the output, closes the audio stream and the window, and executes the program
// again. Returns only when that cannot be done, after one line on stderr.
void Restart_Exec();
