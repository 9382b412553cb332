/*
 * Checks how bar_region turns shape parts and a scale into whole-pixel rectangles. Square parts,
 * and lists of them, are compared with the exact rectangles expected. A rounded part is judged
 * pixel by pixel instead, against a distance computed here, so its region may be cut into
 * rectangles in whatever way covers the right pixels.
 */
#include "platform/bar_styles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::PixelRect;
using platform::ShapePart;

// Right and bottom edges are exclusive: a rectangle at x 10 with width 30 covers 10 to 39.
bool covered(const std::vector<PixelRect>& region, int x, int y) {
    for (const PixelRect& r : region) {
        if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) {
            return true;
        }
    }
    return false;
}

TEST(BarRegion, SquarePartsAreOneRectangleGrownOutwardsToWholePixels) {
    struct Case {
        ShapePart part;
        double scale;
        std::vector<PixelRect> region;
    };
    // Edges are rounded, not sizes: in the third case 15.75 goes down to 15 and 20.25 up to 21,
    // giving width 6 for a scaled width of 4.5. A part with no width or height gives no rectangle,
    // even with a radius.
    const std::vector<Case> cases{
        {{10, 20, 30, 40, 0}, 1, {{10, 20, 30, 40}}},
        {{10, 20, 30, 40, 0}, 2, {{20, 40, 60, 80}}},
        {{10.5, 20.25, 3, 4, 0}, 1.5, {{15, 30, 6, 7}}}, // 15.75 .. 20.25 and 30.375 .. 36.375
        {{10, 20, 0, 40, 5}, 1, {}},
        {{10, 20, 30, 0, 5}, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::bar_region({c.part}, c.scale), c.region) << c.part.x << " at " << c.scale;
    }
}

// Every pixel the rounded part paints is in the region, no pixel wholly outside its corners is, and
// the region is no larger than the part.
TEST(BarRegion, RoundedCornersFollowTheArc) {
    for (const auto& [part, scale] : std::vector<std::pair<ShapePart, double>>{
             {{200, 62, 430, 56, 999}, 1}, // the pill: its ends are half circles
             {{0, 0, 300, 304, 14}, 1},
             {{0, 0, 300, 304, 14}, 1.25},
             {{3, 3, 7, 5, 2.5}, 2},
         }) {
        const auto region = platform::bar_region({part}, scale);
        const double left = part.x * scale;
        const double top = part.y * scale;
        const double w = part.width * scale;
        const double h = part.height * scale;
        // A radius too large for the part is cut to half its shorter side: the pill's 999 becomes
        // 28.
        const double r = std::min({part.radius * scale, w / 2, h / 2});
        // The distance of a point from the rounded rectangle's inside (0 within it).
        const auto outside = [&](double x, double y) {
            const double dx = std::max({left + r - x, x - (left + w - r), 0.0});
            const double dy = std::max({top + r - y, y - (top + h - r), 0.0});
            return std::hypot(dx, dy) - r;
        };
        for (int y = static_cast<int>(top) - 2; y < top + h + 2; ++y) {
            for (int x = static_cast<int>(left) - 2; x < left + w + 2; ++x) {
                const bool in = covered(region, x, y);
                const bool centre_inside = x + 0.5 > left && x + 0.5 < left + w && y + 0.5 > top &&
                                           y + 0.5 < top + h && outside(x + 0.5, y + 0.5) <= 0;
                // A pixel is wholly outside when even its nearest point to the shape is.
                const double nx = std::clamp(left + w / 2, x + 0.0, x + 1.0);
                const double ny = std::clamp(top + h / 2, y + 0.0, y + 1.0);
                // The corners alone cannot settle it, since the outline may bulge into a pixel
                // between two of them, so the pixel's point nearest the part's centre is tested
                // too.
                const bool wholly_outside = outside(x + 0.0, y + 0.0) > 0 && outside(x + 1.0, y + 0.0) > 0 &&
                                            outside(x + 0.0, y + 1.0) > 0 && outside(x + 1.0, y + 1.0) > 0 &&
                                            outside(nx, ny) > 0;
                if (centre_inside) {
                    EXPECT_TRUE(in) << "painted pixel " << x << "," << y << " left out, scale " << scale;
                }
                // A pixel the outline crosses with its centre outside meets neither condition and
                // may be in or out.
                if (wholly_outside || x < left - 1 || y < top - 1 || x >= left + w + 1 || y >= top + h + 1) {
                    EXPECT_FALSE(in) << "pixel " << x << "," << y << " beside the part, scale " << scale;
                }
            }
        }
        EXPECT_FALSE(covered(region, static_cast<int>(left), static_cast<int>(top))) << "the corner pixel";
    }
}

TEST(BarRegion, EachPartAddsItsOwnRectangles) {
    // Order counts in this comparison: the rectangles come in the order of the parts.
    const auto region = platform::bar_region({{0, 0, 10, 10, 0}, {20, 0, 10, 10, 0}}, 1);
    EXPECT_EQ(region, (std::vector<PixelRect>{{0, 0, 10, 10}, {20, 0, 10, 10}}));
}

} // namespace
