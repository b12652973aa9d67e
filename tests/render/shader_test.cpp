// The diffuse program: its sources, compiling, linking and the driver log reports.
#include "render/shader.h"

#include <GL/gl.h>

#include <cstring>
#include <string>

#include "render_fixture.h"

using ShaderTest = RenderGL;

TEST(ShaderSource, DiffuseSourcesHaveTheirExactLengths) {
  EXPECT_EQ(std::strlen(DIFFUSE_VERTEX_SOURCE), 261u);
  EXPECT_EQ(std::strlen(DIFFUSE_FRAGMENT_SOURCE), 155u);
}

TEST_F(ShaderTest, DiffuseProgramLinksSilentlyWithFixedAttributeLocations) {
  StdoutCapture out;
  unsigned linked = Shader_Program_Create(DIFFUSE_VERTEX_SOURCE, DIFFUSE_FRAGMENT_SOURCE);
  EXPECT_EQ(out.finish(), "");
  ASSERT_NE(linked, 0u);
  GLint status = 0;
  glGetProgramiv(linked, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  EXPECT_EQ(glGetAttribLocation(linked, "Position_in"), 0);
  EXPECT_EQ(glGetAttribLocation(linked, "UV_in"), 1);
  EXPECT_GE(glGetUniformLocation(linked, "Matrix"), 0);
  // The shader objects are flagged for deletion and go with the program.
  GLint attached = 0;
  glGetProgramiv(linked, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 2);
  glDeleteProgram(linked);
}

TEST_F(ShaderTest, CompileReportsStatusOnlyWhenAsked) {
  int status = -1;
  unsigned good = Shader_Compile(DIFFUSE_VERTEX_SOURCE, GL_VERTEX_SHADER, &status);
  EXPECT_NE(good, 0u);
  EXPECT_EQ(status, 1);
  unsigned bad = Shader_Compile("#version 100\nvoid main() { oops; }\n", GL_FRAGMENT_SHADER, &status);
  EXPECT_EQ(status, 0);
  unsigned unasked = Shader_Compile("#version 100\nvoid main() { oops; }\n", GL_FRAGMENT_SHADER, nullptr);
  EXPECT_NE(unasked, 0u);
  for (unsigned s : {good, bad, unasked}) glDeleteShader(s);
}

// A stage that fails prints its message with the driver's log, then the link fails too;
// the program name comes back all the same.
TEST_F(ShaderTest, FailedStagePrintsItsMessageThenTheLinkMessage) {
  const char* broken = "#version 100\nvoid main() { gl_Position = undeclared_thing; }\n";
  struct Case {
    const char* vertex;
    const char* fragment;
    const char* header;
  } cases[] = {
      {broken, DIFFUSE_FRAGMENT_SOURCE, "ERROR::SHADER::VERTEX: \n"},
      {DIFFUSE_VERTEX_SOURCE, "#version 100\nvoid main() { gl_FragColor = nope; }\n",
       "ERROR::SHADER::FRAGMENT: \n"},
  };
  for (const Case& c : cases) {
    StdoutCapture out;
    unsigned failed = Shader_Program_Create(c.vertex, c.fragment);
    std::string text = out.finish();
    EXPECT_NE(failed, 0u);
    EXPECT_EQ(text.rfind(c.header, 0), 0u) << text;
    size_t link = text.find("\nERROR::SHADER::LINK: \n");
    ASSERT_NE(link, std::string::npos) << text;
    // The stage's log is the driver's own text between the two headers.
    EXPECT_GT(link, std::strlen(c.header)) << text;
    EXPECT_EQ(text.back(), '\n');
    glDeleteProgram(failed);
  }
}

TEST_F(ShaderTest, LongDriverLogIsCutTo511Characters) {
  // An undeclared name of 600 characters: its error line alone is longer than the buffer.
  std::string name(600, 'q');
  std::string source = "#version 100\nvoid main() { gl_Position = vec4(" + name + "); }\n";
  int status = 1;
  unsigned probe = Shader_Compile(source.c_str(), GL_VERTEX_SHADER, &status);
  ASSERT_EQ(status, 0);
  GLint full = 0;
  glGetShaderiv(probe, GL_INFO_LOG_LENGTH, &full);
  std::string whole(size_t(full), '\0');
  glGetShaderInfoLog(probe, full, nullptr, whole.data());
  glDeleteShader(probe);
  ASSERT_GT(full, 600) << "the driver's log is too short to show the cut";

  StdoutCapture out;
  unsigned failed = Shader_Program_Create(source.c_str(), DIFFUSE_FRAGMENT_SOURCE);
  std::string text = out.finish();
  glDeleteProgram(failed);
  const std::string header = "ERROR::SHADER::VERTEX: \n";
  ASSERT_EQ(text.rfind(header, 0), 0u);
  size_t link = text.find("\nERROR::SHADER::LINK: \n", header.size());
  ASSERT_NE(link, std::string::npos);
  std::string printed = text.substr(header.size(), link - header.size());
  EXPECT_EQ(printed.size(), 511u);
  EXPECT_EQ(printed, whole.substr(0, 511));
}
