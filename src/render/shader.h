// The built-in diffuse program: its sources, compiling a stage and linking a program.
#pragma once

extern const char* const DIFFUSE_VERTEX_SOURCE;
extern const char* const DIFFUSE_FRAGMENT_SOURCE;

// Size of the info-log buffer: a driver log is printed cut to 511 characters.
constexpr int SHADER_LOG_BYTES = 512;

unsigned Shader_Compile(const char* source, unsigned stage, int* status);
unsigned Shader_Program_Create(const char* vertex_source, const char* fragment_source);
// The location of a uniform of a linked program (-1 when it has none of that name).
int Shader_Uniform_Location(unsigned program, const char* name);
