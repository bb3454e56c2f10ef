#pragma once
// The affine transformation record of the image pipeline: a point (x, y) maps to
// (m11·x + m21·y + tX, m12·x + m22·y + tY). A missing transformation is the identity.

#include <cmath>

#include "platform/Ks/core/KsGeometry.h"

struct VXAffineTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;

    static VXAffineTransform identity() { return {}; }
    static VXAffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static VXAffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise by `radians` about the origin.
    static VXAffineTransform rotation(double radians) {
        double c = std::cos(radians), s = std::sin(radians);
        return {c, s, -s, c, 0, 0};
    }

    bool hasIdentityLinearPart() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1; }
    bool isIdentity() const { return hasIdentityLinearPart() && tX == 0 && tY == 0; }
    // Maps axis-aligned rectangles to axis-aligned rectangles (scales, flips, quarter turns, moves).
    bool isRectilinear() const { return (m12 == 0 && m21 == 0) || (m11 == 0 && m22 == 0); }

    DyPoint apply(const DyPoint& p) const { return {m11 * p.x + m21 * p.y + tX, m12 * p.x + m22 * p.y + tY}; }
    // The bounding box of the mapped rectangle.
    DyRect applyToRect(const DyRect& r) const {
        DyRect s = DyRectStandardize(r);
        DyPoint c[4] = {apply(s.origin), apply({s.origin.x + s.size.width, s.origin.y}),
                        apply({s.origin.x, s.origin.y + s.size.height}),
                        apply({s.origin.x + s.size.width, s.origin.y + s.size.height})};
        double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
        for (const DyPoint& p : c) {
            x0 = std::fmin(x0, p.x);
            x1 = std::fmax(x1, p.x);
            y0 = std::fmin(y0, p.y);
            y1 = std::fmax(y1, p.y);
        }
        return DyRectMake(x0, y0, x1 - x0, y1 - y0);
    }
    // `first` applied first, then `then`.
    static VXAffineTransform concat(const VXAffineTransform& first, const VXAffineTransform& then) {
        return {
            first.m11 * then.m11 + first.m12 * then.m21,         first.m11 * then.m12 + first.m12 * then.m22,
            first.m21 * then.m11 + first.m22 * then.m21,         first.m21 * then.m12 + first.m22 * then.m22,
            first.tX * then.m11 + first.tY * then.m21 + then.tX, first.tX * then.m12 + first.tY * then.m22 + then.tY};
    }
};
