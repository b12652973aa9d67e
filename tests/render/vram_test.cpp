// VRAM tables and batches: filling, drawing, static buffers, resizes and clears.
#include <GL/gl.h>

#include <vector>

#include "gl/gl.h"
#include "render_fixture.h"

using Vram = RenderGL;

namespace {
// Pixel's == ignores alpha, so these compare by red, green and blue alone. The background is not
// pure black, so that geometry drawn in black can be told from a cleared pixel.
const Pixel BG{30, 30, 30, 255};
const Pixel RED{255, 0, 0, 255};
const Pixel GREEN{0, 255, 0, 255};
const Pixel BLACK{0, 0, 0, 255};

// Reads count elements of T, not bytes, from the start of the buffer and leaves the target
// unbound. Meant for GL_ARRAY_BUFFER: binding GL_ELEMENT_ARRAY_BUFFER here would change the
// element buffer of whichever vertex array is bound.
template <typename T>
std::vector<T> read_buffer(unsigned target, unsigned name, size_t count) {
  std::vector<T> out(count);
  glBindBuffer(target, name);
  glGetBufferSubData(target, 0, GLsizeiptr(count * sizeof(T)), out.data());
  glBindBuffer(target, 0);
  return out;
}

// Window pixels inside the quads of left_quad() and right_quad(), and between them.
const int LEFT_X = 160, RIGHT_X = 480, GAP_X = 320, MID_Y = 240;
// In the 640x480 viewport x = -0.9 to -0.1 covers columns 32 to 288 and y = -0.5 to 0.5 covers
// rows 120 to 360. The right quad covers columns 352 to 608, so column 320 stays clear of both.
HandModel* left_quad() { return quad_model(-0.9f, -0.5f, -0.1f, 0.5f); }
HandModel* right_quad() { return quad_model(0.1f, -0.5f, 0.9f, 0.5f); }
}  // namespace

TEST_F(Vram, FillConcatenatesInstancesAndRebasesIndices) {
  std::vector<Vec3> vertices(100);
  std::vector<Vec2> uvs(100);
  std::vector<uint32_t> indices(300);
  // Each component grows at its own rate, so swapped components or a shifted vertex change the
  // values compared below.
  for (uint32_t i = 0; i < 100; ++i)
    vertices[i] = {float(i), 2.0f * i, -1.0f * i}, uvs[i] = {0.5f * i, 1.0f - i};
  // 37 shares no factor with 100, so the sequence visits every vertex, 0 to 99, three times in
  // scattered order and never leaves the model.
  for (uint32_t k = 0; k < 300; ++k) indices[k] = (k * 37) % 100;
  HandModel* model = keep(new HandModel(vertices, uvs, indices));
  ASSERT_EQ(VramInstances_Resize(2), 2u);
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  VramInstance_Init(VramInstance_At(0), &model->model);
  VramInstance_Init(VramInstance_At(1), &model->model);
  VramBuffer* buffer = VramBuffer_At(0);
  // 0x02 is stored as given and does not ask for static storage, hence the dynamic usage below.
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(1), 0x02), 1);

  EXPECT_EQ(buffer->flags, 0x02);
  EXPECT_EQ(buffer->first_instance, VramInstance_At(0));
  EXPECT_EQ(buffer->last_instance, VramInstance_At(1));
  EXPECT_EQ(buffer->usage, unsigned(GL_DYNAMIC_DRAW));
  // Bytes without the spare 4 of each model: 2 * 100 * 12 = 2400, where copying position_bytes
  // twice would give 2408. Texture coordinates take 2 * 100 * 8 = 1600.
  EXPECT_EQ(buffer->position_total, 2400u);
  EXPECT_EQ(buffer->texcoord_total, 1600u);
  // A count of indices, not bytes; the same 600 indices are read back below as 2400 bytes.
  EXPECT_EQ(buffer->index_total, 600u);

  std::vector<float> positions = read_buffer<float>(GL_ARRAY_BUFFER, buffer->position_vbo, 600);
  std::vector<float> texcoords = read_buffer<float>(GL_ARRAY_BUFFER, buffer->texcoord_vbo, 400);
  // The second copy must start right at float 300. Had the first model's spare float been copied
  // too, everything after it would be off by one.
  for (size_t i = 0; i < 600; ++i) EXPECT_EQ(positions[i], model->positions[i % 300]) << i;
  for (size_t i = 0; i < 400; ++i) EXPECT_EQ(texcoords[i], model->texcoords[i % 200]) << i;
  gl_bind_vertex_array(buffer->vao);  // the vertex array holds the element buffer
  GLint element_buffer = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
  EXPECT_EQ(unsigned(element_buffer), buffer->index_ebo);
  std::vector<uint32_t> written(600);
  glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 2400, written.data());
  GLint size = 0, stride = 0, enabled = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(stride, 12);
  EXPECT_EQ(enabled, 1);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(stride, 8);
  gl_bind_vertex_array(0);
  for (size_t k = 0; k < 300; ++k) {
    EXPECT_EQ(written[k], indices[k]);
    // The second instance's vertices follow the first's 100, so its index 5, for example, is
    // written as 105.
    EXPECT_EQ(written[300 + k], indices[k] + 100);
  }

  // The static hint goes to the GL stores.
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(1), VramInstance_At(1), VRAM_BUFFER_STATIC), 1);
  // The refill replaces the earlier contents: one instance gives 300 indices, not 900.
  EXPECT_EQ(buffer->usage, unsigned(GL_STATIC_DRAW));
  EXPECT_EQ(buffer->index_total, 300u);
  GLint usage = 0;
  glBindBuffer(GL_ARRAY_BUFFER, buffer->position_vbo);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_EQ(usage, GL_STATIC_DRAW);
}

TEST_F(Vram, DrawsEveryInstanceOfTheRange) {
  HandModel* left = keep(left_quad());
  HandModel* right = keep(right_quad());
  ASSERT_EQ(VramInstances_Resize(2), 2u);
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  VramInstance_Init(VramInstance_At(0), &left->model);
  VramInstance_Init(VramInstance_At(1), &right->model);
  VramBuffer* buffer = VramBuffer_At(0);
  // From here the buffer owns the texture, so the test does not delete it.
  VramBuffer_Set_Texture(buffer, solid_texture({255, 0, 0, 255}));
  // The second model's indices 0..3 only reach its own vertices once rebased.
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(1), VRAM_BUFFER_STATIC), 1);
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), RED);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), RED);
  EXPECT_EQ(pixel(GAP_X, MID_Y), BG);

  // first == last batches the one instance.
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(1), VramInstance_At(1), VRAM_BUFFER_STATIC), 1);
  draw_frame(BG);
  // The left quad was in the earlier fill, so background here shows that the refill dropped it.
  EXPECT_EQ(pixel(LEFT_X, MID_Y), BG);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), RED);
}

TEST_F(Vram, StaticBuffersIgnoreTheTransform) {
  HandModel* left = keep(left_quad());
  ASSERT_EQ(VramInstances_Resize(1), 1u);
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  VramInstance* instance = VramInstance_At(0);
  VramInstance_Init(instance, &left->model);
  // A shift of 1.0 is half the window, 320 pixels: columns 32 to 288 would become 352 to 608,
  // which contains RIGHT_X.
  instance->transform.m[12] = 1.0f;  // would move the quad onto the right half
  VramBuffer_Set_Texture(VramBuffer_At(0), solid_texture({0, 255, 0, 255}));
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(0), instance, instance, VRAM_BUFFER_STATIC), 1);
  // Run after the fill so that both places where a transform could be applied, filling and
  // updating, are covered by the pixels below.
  VramBuffers_Update(1.0f);
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), GREEN);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), BG);
}

TEST_F(Vram, EmptyFlagIsNeverDrawn) {
  HandModel* left = keep(left_quad());
  ASSERT_EQ(VramInstances_Resize(1), 1u);
  ASSERT_EQ(VramBuffers_Resize(2), 2u);
  VramInstance_Init(VramInstance_At(0), &left->model);
  for (uint8_t flags : {uint8_t(0x80), uint8_t(0x81)}) {
    // The low bit picks the table slot, 0x80 for buffer 0 and 0x81 for buffer 1, so the empty bit
    // is tried alone and combined with another flag.
    VramBuffer* buffer = VramBuffer_At(flags & 1);
    VramBuffer_Set_Texture(buffer, solid_texture({255, 0, 0, 255}));
    ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(0), flags), 1);
    EXPECT_NE(buffer->vao, 0u);  // everything is built, just not shown
    EXPECT_EQ(buffer->index_total, 6u);
  }
  // An update must not bring the hidden buffers back either.
  VramBuffers_Update(1.0f);
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), BG);
}

TEST_F(Vram, ResizingAgainHidesEveryBufferAndDropsTextures) {
  HandModel* left = keep(left_quad());
  HandModel* right = keep(right_quad());
  ASSERT_EQ(VramInstances_Resize(2), 2u);
  ASSERT_EQ(VramBuffers_Resize(2), 2u);
  VramInstance_Init(VramInstance_At(0), &left->model);
  VramInstance_Init(VramInstance_At(1), &right->model);
  for (int i = 0; i < 2; ++i) {
    VramBuffer_Set_Texture(VramBuffer_At(i), solid_texture({255, 0, 0, 255}));
    // Flags 0 mean neither static nor empty. The frame below is drawn without VramBuffers_Update,
    // so the fill itself must have uploaded the streams.
    ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(i), VramInstance_At(i), VramInstance_At(i), 0), 1);
  }
  // Shows that both buffers were visible beforehand; otherwise the background after the resize
  // would prove nothing.
  draw_frame(BG);
  ASSERT_EQ(pixel(LEFT_X, MID_Y), RED);
  ASSERT_EQ(pixel(RIGHT_X, MID_Y), RED);
  // Saved first because the resize zeroes these fields, and the names are needed to ask the GL
  // whether the objects are gone.
  unsigned old_texture = VramBuffer_At(0)->texture, old_vbo = VramBuffer_At(0)->position_vbo;

  // Growing resets the two existing buffers as well, not just the added third.
  ASSERT_EQ(VramBuffers_Resize(3), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(VramBuffer_At(i)->flags, VRAM_BUFFER_EMPTY) << i;
    EXPECT_EQ(VramBuffer_At(i)->texture, 0u) << i;
    EXPECT_EQ(VramBuffer_At(i)->vao, 0u) << i;
  }
  EXPECT_FALSE(glIsTexture(old_texture));  // released, not leaked
  EXPECT_FALSE(glIsBuffer(old_vbo));
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), BG);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), BG);

  // Filled again, it draws without a texture (the GL gives black).
  ASSERT_EQ(VramBuffer_Fill(VramBuffer_At(0), VramInstance_At(0), VramInstance_At(0), 0), 1);
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), BLACK);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), BG);

  // Shrinking keeps the first buffers' place in the table and their empty state.
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  // Buffer 0 had just been filled with flags 0, so the empty flag here comes from the resize.
  EXPECT_EQ(VramBuffer_At(0)->flags, VRAM_BUFFER_EMPTY);
  EXPECT_EQ(VramBuffer_At(1), nullptr);
}

TEST_F(Vram, ClearHidesAndARefillDrawsWithTheSameTexture) {
  HandModel* left = keep(left_quad());
  HandModel* right = keep(right_quad());
  ASSERT_EQ(VramInstances_Resize(2), 2u);
  ASSERT_EQ(VramBuffers_Resize(2), 2u);
  VramInstance_Init(VramInstance_At(0), &left->model);
  VramInstance_Init(VramInstance_At(1), &right->model);
  VramBuffer* a = VramBuffer_At(0);
  VramBuffer* b = VramBuffer_At(1);
  VramBuffer_Set_Texture(a, solid_texture({255, 0, 0, 255}));
  VramBuffer_Set_Texture(b, solid_texture({0, 255, 0, 255}));
  ASSERT_EQ(VramBuffer_Fill(a, VramInstance_At(0), VramInstance_At(0), 0x41), 1);
  unsigned a_texture = a->texture;

  VramBuffer_Clear(a);
  // 0x41 with the empty bit 0x80 added is 0xC1.
  EXPECT_EQ(a->flags, 0xC1);  // the other bits are kept
  EXPECT_EQ(a->position_total + a->texcoord_total + a->index_total, 0u);
  EXPECT_EQ(a->vao, 0u);
  // Clearing drops the GL objects and totals but keeps the instance range and the texture, which
  // is why the refill below needs no new VramBuffer_Set_Texture.
  EXPECT_EQ(a->first_instance, VramInstance_At(0));
  EXPECT_EQ(a->texture, a_texture);
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), BG);

  // The names a's objects had are free again; b may well get them. Clearing a a second
  // time must not delete b's objects.
  ASSERT_EQ(VramBuffer_Fill(b, VramInstance_At(1), VramInstance_At(1), 0), 1);
  VramBuffer_Clear(a);
  draw_frame(BG);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), GREEN);

  // Passing flags 0 replaces 0xC1 and so takes the empty bit away; the buffer shows again.
  ASSERT_EQ(VramBuffer_Fill(a, VramInstance_At(0), VramInstance_At(0), 0), 1);
  draw_frame(BG);
  EXPECT_EQ(pixel(LEFT_X, MID_Y), RED);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), GREEN);
}

TEST_F(Vram, RefillReleasesTheObjectsOfTheEarlierFill) {
  HandModel* left = keep(left_quad());
  ASSERT_EQ(VramInstances_Resize(1), 1u);
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  VramInstance_Init(VramInstance_At(0), &left->model);
  VramBuffer* buffer = VramBuffer_At(0);
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(0), 0), 1);
  // Copied out because the second fill overwrites these fields in the record.
  unsigned names[3] = {buffer->position_vbo, buffer->texcoord_vbo, buffer->index_ebo};
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(0), 0), 1);
  // GL hands out a name again only once it is deleted, so each old name is either one of
  // the new ones or no buffer at all.
  for (unsigned name : names) {
    bool reused = name == buffer->position_vbo || name == buffer->texcoord_vbo || name == buffer->index_ebo;
    EXPECT_TRUE(reused || !glIsBuffer(name)) << name;
  }
  EXPECT_TRUE(glIsBuffer(buffer->position_vbo));
}

TEST_F(Vram, FillRefusesBadRangesAndLeavesTheBufferAlone) {
  HandModel* left = keep(left_quad());
  ASSERT_EQ(VramInstances_Resize(3), 3u);
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  VramInstance_Init(VramInstance_At(0), &left->model);
  VramInstance_Init(VramInstance_At(1), &left->model);
  // Instance 2 was never created: it has no model.
  VramInstance* records = vram_instance_table.records;
  // Lives on the stack, which suffices because it outlasts the fills that use it. Its vertex count
  // stays 1 after the pointer is nulled.
  HandModel broken({{0, 0, 0}}, {{0, 0}}, {0, 0, 0});
  broken.model.positions = nullptr;  // announces a vertex it does not have
  struct Case {
    const char* name;
    VramInstance* first;
    VramInstance* last;
  } cases[] = {
      {"backwards", &records[1], &records[0]},
      {"past the table's count", &records[0], &records[3]},
      {"not a record", &records[0],
       reinterpret_cast<VramInstance*>(reinterpret_cast<char*>(&records[1]) + 8)},
      {"null first", nullptr, &records[1]},
      {"instance without a model", &records[0], &records[2]},
  };
  VramBuffer* buffer = VramBuffer_At(0);
  for (const Case& c : cases) {
    EXPECT_EQ(VramBuffer_Fill(buffer, c.first, c.last, 0), 0) << c.name;
    // Empty flag and no vertex array are the state VramBuffers_Resize left, so a refused fill has
    // changed neither.
    EXPECT_EQ(buffer->flags, VRAM_BUFFER_EMPTY) << c.name;
    EXPECT_EQ(buffer->vao, 0u) << c.name;
  }
  // Gives slot 2 a model, so the refusal now has to come from the missing position array rather
  // than the missing model.
  VramInstance_Init(VramInstance_At(2), &broken.model);
  EXPECT_EQ(VramBuffer_Fill(buffer, &records[2], &records[2], 0), 0);
  EXPECT_EQ(VramBuffer_Fill(nullptr, &records[0], &records[0], 0), 0);
  EXPECT_EQ(buffer->vao, 0u);
}

TEST_F(Vram, DeletedModelsAndStrayIndicesStayInsideTheStreams) {
  HandModel* right = keep(right_quad());
  // Must outlive its use below, as the instances are initialised from its address. With no
  // vertices it adds nothing to the base of the instances after it.
  Model deleted{};  // what the model store leaves behind: no counts, no arrays
  // Index 9 is past the model's 4 vertices.
  HandModel* stray = keep(new HandModel({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
                                        {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {0, 1, 9}));
  ASSERT_EQ(VramInstances_Resize(3), 3u);
  ASSERT_EQ(VramBuffers_Resize(1), 1u);
  VramInstance_Init(VramInstance_At(0), &deleted);
  VramInstance_Init(VramInstance_At(1), &stray->model);
  VramInstance_Init(VramInstance_At(2), &right->model);
  VramBuffer* buffer = VramBuffer_At(0);
  VramBuffer_Set_Texture(buffer, solid_texture({255, 0, 0, 255}));
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(2), VRAM_BUFFER_STATIC), 1);
  // Vertices 0 + 4 + 4, at 12 bytes each.
  EXPECT_EQ(buffer->position_total, 96u);
  // Indices 0 + 3 + 6: the stray index is replaced, not dropped, so the count stays whole.
  EXPECT_EQ(buffer->index_total, 9u);
  gl_bind_vertex_array(buffer->vao);
  std::vector<uint32_t> written(9);
  glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 36, written.data());
  gl_bind_vertex_array(0);
  // The stray 9 becomes 0, leaving a triangle of no area. The right quad starts at vertex 4, so
  // its 0, 1, 2, 0, 2, 3 become 4, 5, 6, 4, 6, 7.
  EXPECT_EQ(written, (std::vector<uint32_t>{0, 1, 0, 4, 5, 6, 4, 6, 7}));
  draw_frame(BG);
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), RED);

  // A range of deleted models only: empty streams, drawn as nothing.
  VramInstance_Init(VramInstance_At(1), &deleted);
  // Returns 1: a model that announces no vertices is accepted, unlike one that announces vertices
  // but has no array.
  ASSERT_EQ(VramBuffer_Fill(buffer, VramInstance_At(0), VramInstance_At(1), 0), 1);
  EXPECT_EQ(buffer->position_total + buffer->texcoord_total + buffer->index_total, 0u);
  VramBuffers_Update(1.0f);
  draw_frame(BG);
  // This pixel was red in the frame before, so the empty refill has also removed the old geometry.
  EXPECT_EQ(pixel(RIGHT_X, MID_Y), BG);
}
