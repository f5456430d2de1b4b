#include "D3DMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kTolerance = 1e-5f;

void expectMatrix(const D3DMatrix& actual, const float (&expected)[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected[r][c], kTolerance) << "row " << r << " column " << c;
}

float radians(float degrees)
{
    return degrees * (std::acos(0.0f) / 90.0f);
}

TEST(D3DMatrix, RotationXTiltsTheLanePlaneLikeDirect3D)
{
    // Direct3D: row 1 is (0, cos, sin, 0), row 2 is (0, -sin, cos, 0).
    const float expected[4][4] = {
        {1, 0, 0, 0},
        {0, 0.8660254f, -0.5f, 0},
        {0, 0.5f, 0.8660254f, 0},
        {0, 0, 0, 1},
    };
    expectMatrix(matrixRotationX(radians(-30.0f)), expected);

    // A point far along +z on the tilted plane rises towards the viewer's up direction.
    const D3DVector4 p = transformPoint({0, 0, 10}, matrixRotationX(radians(-30.0f)));
    EXPECT_NEAR(p.y, 5.0f, kTolerance);
    EXPECT_NEAR(p.z, 8.660254f, kTolerance);
}

TEST(D3DMatrix, LookAtBuildsTheLeftHandedCameraBasis)
{
    // The play camera at the origin looking down +z is the identity.
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    expectMatrix(matrixLookAtLH({0, 0, 0}, {0, 0, 5}, {0, 1, 0}), identity);

    // Looking down +x from (2, 0, 0): x axis = up × z = (0, 0, -1), translation -dot(axis, eye).
    const float sideways[4][4] = {
        {0, 0, 1, 0},
        {0, 1, 0, 0},
        {-1, 0, 0, 0},
        {0, 0, -2, 1},
    };
    const D3DMatrix view = matrixLookAtLH({2, 0, 0}, {7, 0, 0}, {0, 1, 0});
    expectMatrix(view, sideways);
    const D3DVector4 target = transformPoint({7, 0, 0}, view);
    EXPECT_NEAR(target.x, 0.0f, kTolerance);
    EXPECT_NEAR(target.z, 5.0f, kTolerance);
}

TEST(D3DMatrix, PerspectiveMapsNearAndFarPlanesToDepthZeroAndOne)
{
    struct Case {
        float aspect, zNear, zFar;
        float xScale, yScale, depthScale, depthOffset;
    };
    // Hand-computed: yScale = cot(23°); depthScale = zf / (zf - zn); depthOffset = -zn zf / (zf - zn).
    const Case cases[] = {
        {1.0f, 800.0f / 600.0f, 34.641016f, 2.3558524f, 2.3558524f, 1.0400308f, -1.3867077f},
        {1.0f, 784.0f / 562.0f, 34.641016f, 2.3558524f, 2.3558524f, 1.0419605f, -1.4535534f},
        {2.0f, 1.0f, 3.0f, 1.1779262f, 2.3558524f, 1.5f, -1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zNear);
        const float expected[4][4] = {
            {c.xScale, 0, 0, 0},
            {0, c.yScale, 0, 0},
            {0, 0, c.depthScale, 1},
            {0, 0, c.depthOffset, 0},
        };
        const D3DMatrix proj = matrixPerspectiveFovLH(radians(46.0f), c.aspect, c.zNear, c.zFar);
        expectMatrix(proj, expected);

        const D3DVector4 nearPoint = transformPoint({0, 0, c.zNear}, proj);
        const D3DVector4 farPoint = transformPoint({0, 0, c.zFar}, proj);
        EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, kTolerance);
        EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, kTolerance);
    }
}

TEST(D3DMatrix, MultiplyAppliesTheLeftTransformFirst)
{
    D3DMatrix translate = matrixLookAtLH({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    translate.m[3][1] = 3.0f; // move up by 3 after the rotation
    const D3DMatrix rotate = matrixRotationX(radians(90.0f));

    // Rotating (0, 0, 1) by 90° about x gives (0, -1, 0); translated after: (0, 2, 0).
    const D3DVector4 p = transformPoint({0, 0, 1}, matrixMultiply(rotate, translate));
    EXPECT_NEAR(p.x, 0.0f, kTolerance);
    EXPECT_NEAR(p.y, 2.0f, kTolerance);
    EXPECT_NEAR(p.z, 0.0f, kTolerance);
    EXPECT_NEAR(p.w, 1.0f, kTolerance);
}

} // namespace
