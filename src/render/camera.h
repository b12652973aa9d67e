// The one global camera: eye, target, up, and the view and projection matrices.
#pragma once
#include "math/vmath.h"

extern Vec3 CameraEye;
extern Vec3 CameraTarget;
extern Vec3 CameraUp;
extern Mat4 ViewMatrix;
extern Mat4 ProjectionMatrix;
extern Mat4 ViewProjectionMatrix;

void Projection_Set_Z_Up(float fov, float aspect, float near_z, float far_z);
void Camera_Update();

// Puts the eye on a circle around the current target: angle 0 is the +y side, growing
// angles turn counter-clockwise seen from above; height is absolute.
void Camera_Position(float angle, float distance, float height);
// Aims the target at a ground position (an entity's body position, say) at the given
// height. Null does nothing.
void Camera_Instance_Look(const Vec2* position, float height);

// Eye, target, up and every matrix back to zero (tests).
void Camera_Reset();
