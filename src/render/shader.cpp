// The built-in diffuse program: compiled once at start-up from constant sources.
#include "render/shader.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

const char* const DIFFUSE_VERTEX_SOURCE =
    "#version 100\n//Diffuse Vertex\n\n\nattribute mediump vec3 Position_in;\nattribute mediump vec2 "
    "UV_in;\n\n"
    "uniform mat4 Matrix;\n\nvarying mediump vec2 UV;\n\nvoid main()\n{\n"
    "        gl_Position = Matrix * vec4(Position_in.x,Position_in.y,Position_in.z,1.0);\n\tUV = "
    "UV_in;\n}\n\n";

const char* const DIFFUSE_FRAGMENT_SOURCE =
    "#version 100\n//Diffuse Fragment\n\n\nuniform sampler2D Textura;\n\nvarying mediump vec2 UV;\n\n"
    "void main()\n{ \n\n\n\tgl_FragData[0] = texture2D(Textura,UV).rgba;\n}\n\n\n";

unsigned Shader_Compile(const char* source, unsigned stage, int* status) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  if (status) glGetShaderiv(shader, GL_COMPILE_STATUS, status);
  return shader;
}

// The driver writes at most SHADER_LOG_BYTES - 1 characters and a NUL. The buffer is
// cleared first so a driver that writes nothing never shows an earlier log.
static void fetch_shader_log(GLuint shader, char* log) {
  std::memset(log, 0, SHADER_LOG_BYTES);
  glGetShaderInfoLog(shader, SHADER_LOG_BYTES, nullptr, log);
  log[SHADER_LOG_BYTES - 1] = '\0';
}

unsigned Shader_Program_Create(const char* vertex_source, const char* fragment_source) {
  char log[SHADER_LOG_BYTES];
  int status = 0;
  GLuint vertex = Shader_Compile(vertex_source, GL_VERTEX_SHADER, &status);
  if (!status) {
    fetch_shader_log(vertex, log);
    std::printf("ERROR::SHADER::VERTEX: \n%s\n", log);
  }
  status = 0;
  GLuint fragment = Shader_Compile(fragment_source, GL_FRAGMENT_SHADER, &status);
  if (!status) {
    fetch_shader_log(fragment, log);
    std::printf("ERROR::SHADER::FRAGMENT: \n%s\n", log);
  }
  // Linking goes ahead whatever the compiles gave: a broken program draws nothing but
  // the runtime keeps going.
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  // The batches feed positions to attribute 0 and texture coordinates to 1.
  glBindAttribLocation(program, 0, "Position_in");
  glBindAttribLocation(program, 1, "UV_in");
  glLinkProgram(program);
  status = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (!status) {
    std::memset(log, 0, sizeof log);
    glGetProgramInfoLog(program, SHADER_LOG_BYTES, nullptr, log);
    log[SHADER_LOG_BYTES - 1] = '\0';
    std::printf("ERROR::SHADER::LINK: \n%s\n", log);
  }
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

int Shader_Uniform_Location(unsigned program, const char* name) {
  return glGetUniformLocation(program, name);
}
