// Placeholder until the audio subsystem lands.
void Audio_Init_Library() {}
