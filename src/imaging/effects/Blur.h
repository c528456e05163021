// Blurs and shape growth on alpha planes and images: the raster operations under the layer
// effects. Every blur costs the same per pixel whatever its radius (running-sum box passes), and
// growing or shrinking a shape goes through an exact Euclidean distance transform.
#pragma once

#include <QImage>

#include <vector>

namespace vekImage {

// A single channel of coverage values 0..1, row by row.
struct AlphaPlane {
    int width = 0;
    int height = 0;
    std::vector<float> values;

    AlphaPlane() = default;
    AlphaPlane(int w, int h, float fill = 0.0f);

    float at(int x, int y) const { return values[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    float& at(int x, int y) { return values[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
};

// The alpha channel of an image (any format), and an image's alpha made from a plane.
AlphaPlane alphaPlaneOf(const QImage& image);
// The same into `into`, whose storage is reused when it is large enough.
void alphaPlaneOf(const QImage& image, AlphaPlane& into);
// `from`'s values into `into`, whose storage is reused when it is large enough.
void copyPlane(const AlphaPlane& from, AlphaPlane& into);

// One box pass in each direction: every value becomes the mean of a (2r+1) square around it;
// outside the plane counts as 0 (transparent).
void boxBlur(AlphaPlane& plane, int radiusX, int radiusY);

// A Gaussian of the given standard deviation in pixels, made of three box passes.
void gaussianBlur(AlphaPlane& plane, double sigma);

// The three box radii whose passes approximate a Gaussian of that deviation.
std::vector<int> gaussianBoxRadii(double sigma);

// Squared distance from each pixel centre to the nearest pixel whose coverage is at least
// one half (inside = true) or below one half (inside = false). Pixels of that class get 0.
// A plane without any such pixel gets a value beyond every real distance.
std::vector<float> squaredDistanceTo(const AlphaPlane& plane, bool inside);

// Grows the shape by a radius in pixels (round corners), keeping antialiased edges.
void dilate(AlphaPlane& plane, double radius);
// Shrinks the shape by a radius in pixels.
void erode(AlphaPlane& plane, double radius);

// A Gaussian blur of an image, done on premultiplied pixels so that transparent pixels do not
// darken the edges. The result is Format_ARGB32_Premultiplied.
QImage gaussianBlur(const QImage& image, double sigma);

} // namespace vekImage
