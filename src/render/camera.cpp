// The one global camera: eye, target and a fixed Z-up perspective.
#include "render/camera.h"

// Holds the camera as global state that the setters change and Camera_Update combines into the
// view and view-projection matrices. Set the projection first, since it also supplies the up
// vector, then the target, then the eye, which is placed relative to the target, and update last.
Vec3 CameraEye;
Vec3 CameraTarget;
Vec3 CameraUp;
Mat4 ViewMatrix;
Mat4 ProjectionMatrix;
Mat4 ViewProjectionMatrix;

void Projection_Set_Z_Up(float fov, float aspect, float near_z, float far_z) {
  CameraUp = Vec3{0.0f, 0.0f, 1.0f};
  mat4_perspective(&ProjectionMatrix, fov, aspect, near_z, far_z);
}

void Camera_Update() {
  mat4_look_at(&ViewMatrix, &CameraEye, &CameraTarget, &CameraUp);
  mat4_mul(&ProjectionMatrix, &ViewMatrix, &ViewProjectionMatrix);
}

void Camera_Position(float angle, float distance, float height) {
  // With the target at (10, 5), angle 0 and distance 3, the offset becomes (0, 3) and the eye
  // lands at (10, 8).
  Vec2 offset{0.0f, 1.0f};
  vec2_rotate(&offset, &angle, &offset);
  vec2_scale(&offset, &offset, distance);
  Vec2 target{CameraTarget.x, CameraTarget.y};
  Vec2 eye;
  vec2_add(&target, &offset, &eye);
  CameraEye.x = eye.x;
  CameraEye.y = eye.y;
  CameraEye.z = height;
}

void Camera_Instance_Look(const Vec2* position, float height) {
  if (!position) return;
  CameraTarget.x = position->x;
  CameraTarget.y = position->y;
  CameraTarget.z = height;
}

void Camera_Reset() {
  CameraEye = Vec3{};
  CameraTarget = Vec3{};
  CameraUp = Vec3{};
  ViewMatrix = Mat4{};
  ProjectionMatrix = Mat4{};
  ViewProjectionMatrix = Mat4{};
}
