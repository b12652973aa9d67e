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
