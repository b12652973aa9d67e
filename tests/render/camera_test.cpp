// The camera: start-up projection, positions around the target, looking at a point.
#include "render/camera.h"

#include <gtest/gtest.h>

#include "render/vram.h"

// Checks the camera's projection, eye placement, aiming and combined matrix. Target, eye and
// matrices are globals shared by the tests, so the fixture resets the camera before and after each
// one. The projection and the eye have to be set before Camera_Update, whose ViewProjectionMatrix
// must equal ProjectionMatrix times ViewMatrix exactly.
class Camera : public ::testing::Test {
 protected:
  void SetUp() override { Camera_Reset(); }
  void TearDown() override { Camera_Reset(); }
};

TEST_F(Camera, StartUpProjection) {
  Projection_Set_Z_Up(60.0f, 1.3333334f, 0.25f, 100.0f);
  EXPECT_EQ(CameraUp.x, 0.0f);
  EXPECT_EQ(CameraUp.y, 0.0f);
  EXPECT_EQ(CameraUp.z, 1.0f);
  // Column-major: element 5 is 1 / tan(30 degrees), element 0 is that over the aspect ratio,
  // element 10 is 100.25 / -99.75 and element 14 is 2 * 100 * 0.25 / -99.75.
  const float expected[16] = {1.2990381f, 0,           0,  0, 0, 1.7320509f,   0, 0, 0,
                              0,          -1.0050125f, -1, 0, 0, -0.50125313f, 0};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ProjectionMatrix.m[i], expected[i]) << "element " << i;
}

TEST_F(Camera, PositionCirclesTheCurrentTarget) {
  struct Case {
    Vec3 target;
    float angle, distance, height;
    Vec3 eye;
  } cases[] = {
      {{1, 2, 0}, 90, 10, 5, {-9, 2, 5}},
      {{0, 0, 0}, 0, 3, 1, {0, 3, 1}},       // before any look: around the origin, +y side
      {{1, 1, 7}, 180, 2, -1, {1, -1, -1}},  // height is absolute, not above the target
      {{0, 0, 0}, -90, 4, 0, {4, 0, 0}},
  };
  for (const Case& c : cases) {
    CameraTarget = c.target;
    // Expected eye: x = target.x - sin(angle) * distance, y = target.y + cos(angle) * distance, in
    // degrees. Angle 90 and distance 10 around (1, 2) give (1 - 10, 2).
    Camera_Position(c.angle, c.distance, c.height);
    EXPECT_NEAR(CameraEye.x, c.eye.x, 1e-5f) << c.angle;
    EXPECT_NEAR(CameraEye.y, c.eye.y, 1e-5f) << c.angle;
    EXPECT_EQ(CameraEye.z, c.eye.z) << c.angle;
    EXPECT_EQ(CameraTarget.z, c.target.z);
  }
}

TEST_F(Camera, InstanceLookAimsAtTheGivenPosition) {
  const Vec2 position{3, 4};
  Camera_Instance_Look(&position, 1.5f);
  EXPECT_EQ(CameraTarget.x, 3.0f);
  EXPECT_EQ(CameraTarget.y, 4.0f);
  EXPECT_EQ(CameraTarget.z, 1.5f);
  Camera_Instance_Look(nullptr, 9.0f);  // no entity: nothing changes
  EXPECT_EQ(CameraTarget.z, 1.5f);
}

TEST_F(Camera, UpdateProjectsTheTargetToTheCentre) {
  Projection_Set_Z_Up(60.0f, 1.3333334f, 0.25f, 100.0f);
  CameraTarget = {2, 3, 1};
  Camera_Position(30, 8, 4);
  Camera_Update();
  Mat4 product;
  mat4_mul(&ProjectionMatrix, &ViewMatrix, &product);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ViewProjectionMatrix.m[i], product.m[i]);
  const float* m = ViewProjectionMatrix.m;
  Vec3 t = CameraTarget;
  float x = m[0] * t.x + m[4] * t.y + m[8] * t.z + m[12];
  float y = m[1] * t.x + m[5] * t.y + m[9] * t.z + m[13];
  float w = m[3] * t.x + m[7] * t.y + m[11] * t.z + m[15];
  // w is the depth along the view direction, here sqrt(8 * 8 + 3 * 3), about 8.54, so the target
  // lies beyond the near plane.
  EXPECT_GT(w, 0.25f);
  EXPECT_NEAR(x / w, 0.0f, 1e-5f);
  EXPECT_NEAR(y / w, 0.0f, 1e-5f);
  // A point above the target shows above the centre: +z is up on screen.
  Vec3 up{t.x, t.y, t.z + 1};
  float uy = m[1] * up.x + m[5] * up.y + m[9] * up.z + m[13];
  float uw = m[3] * up.x + m[7] * up.y + m[11] * up.z + m[15];
  EXPECT_GT(uy / uw, 0.05f);
}
