#pragma once

// The three matrix helpers the scene renderer needs, with Direct3D's conventions so that the
// scene keeps the geometry it was designed with: row vectors (a point is transformed as
// v × M, translation in the bottom row), a left-handed world (z grows away from the viewer)
// and clip-space depth from 0 at the near plane to 1 at the far plane. The scene device
// converts them once to its own clip space.

#include "SceneDevice.h"

struct D3DVector3 {
    float x, y, z;
};

// m[row][column]; the same layout the scene device takes.
using D3DMatrix = SceneMatrix;

// Rotation by the given angle (radians) about the x axis.
D3DMatrix matrixRotationX(float angle);

// View matrix of a camera at eye, looking at at, with the given up direction.
D3DMatrix matrixLookAtLH(const D3DVector3& eye, const D3DVector3& at, const D3DVector3& up);

// Perspective projection with a vertical field of view (radians), the width / height aspect
// ratio and the distances of the near and far planes.
D3DMatrix matrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

// a × b: with row vectors, the transform a is applied first.
D3DMatrix matrixMultiply(const D3DMatrix& a, const D3DMatrix& b);

// The homogeneous result of (p, 1) × M, for callers that want clip coordinates.
struct D3DVector4 {
    float x, y, z, w;
};
D3DVector4 transformPoint(const D3DVector3& p, const D3DMatrix& m);
