/*
 * Builds rotation, camera and projection matrices, and combines and applies them, for row vectors.
 * Each function returns a new value and shares no state, so the only order that matters is that of
 * the factors: a point goes through the left matrix of a product first.
 */
#include "D3DMatrix.h"

#include <cmath>

namespace {

D3DVector3 subtract(const D3DVector3& a, const D3DVector3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

D3DVector3 cross(const D3DVector3& a, const D3DVector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const D3DVector3& a, const D3DVector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

D3DVector3 normalize(const D3DVector3& v)
{
    const float length = std::sqrt(dot(v, v));
    // A degenerate camera (eye on the target, or up along the view) has no defined basis;
    // zero axes give a view that draws nothing instead of NaNs spreading through every vertex.
    if (length == 0.0f)
        return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

D3DMatrix identity()
{
    D3DMatrix r{};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0f;
    return r;
}

} // namespace

// A positive angle turns +y towards +z: at 90 degrees (0, 1, 0) becomes (0, 0, 1).
D3DMatrix matrixRotationX(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    D3DMatrix r = identity();
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

D3DMatrix matrixLookAtLH(const D3DVector3& eye, const D3DVector3& at, const D3DVector3& up)
{
    const D3DVector3 zAxis = normalize(subtract(at, eye));
    const D3DVector3 xAxis = normalize(cross(up, zAxis));
    // Needs no normalizing, since zAxis and xAxis are perpendicular unit vectors.
    const D3DVector3 yAxis = cross(zAxis, xAxis);

    D3DMatrix r{};
    r.m[0][0] = xAxis.x;
    r.m[0][1] = yAxis.x;
    r.m[0][2] = zAxis.x;
    r.m[1][0] = xAxis.y;
    r.m[1][1] = yAxis.y;
    r.m[1][2] = zAxis.y;
    r.m[2][0] = xAxis.z;
    r.m[2][1] = yAxis.z;
    r.m[2][2] = zAxis.z;
    // Moves the eye to the origin. With the eye at (0, 0, -5) looking at the origin, the origin
    // lands at depth 5.
    r.m[3][0] = -dot(xAxis, eye);
    r.m[3][1] = -dot(yAxis, eye);
    r.m[3][2] = -dot(zAxis, eye);
    r.m[3][3] = 1.0f;
    return r;
}

D3DMatrix matrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar)
{
    const float yScale = 1.0f / std::tan(fovY / 2.0f);
    const float xScale = yScale / aspect;
    D3DMatrix r{};
    r.m[0][0] = xScale;
    r.m[1][1] = yScale;
    // With planes at 1 and 4 the terms are 4/3 and -4/3: z = 1 gives 0, and z = 4 gives 4, which
    // divided by w = 4 is 1. The planes must differ.
    r.m[2][2] = zFar / (zFar - zNear);
    // Copies view depth into w, so the later division by w shrinks distant points.
    r.m[2][3] = 1.0f;
    r.m[3][2] = -zNear * zFar / (zFar - zNear);
    return r;
}

D3DMatrix matrixMultiply(const D3DMatrix& a, const D3DMatrix& b)
{
    D3DMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

D3DVector4 transformPoint(const D3DVector3& p, const D3DMatrix& m)
{
    const float in[4] = {p.x, p.y, p.z, 1.0f};
    float out[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            out[j] += in[k] * m.m[k][j];
    // Not yet divided by w; that is left to the caller.
    return {out[0], out[1], out[2], out[3]};
}
