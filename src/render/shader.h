#pragma once

extern const char* const DIFFUSE_VERTEX_SOURCE;
extern const char* const DIFFUSE_FRAGMENT_SOURCE;

unsigned Shader_Compile(const char* source, unsigned stage, int* status);
unsigned Shader_Program_Create(const char* vertex_source, const char* fragment_source);
