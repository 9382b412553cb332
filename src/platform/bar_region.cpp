#include "platform/bar_styles.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

std::vector<PixelRect> bar_region(const std::vector<ShapePart>& parts, double scale) {
    std::vector<PixelRect> out;
    for (const ShapePart& part : parts) {
        // Outwards to whole pixels, so that no edge pixel of the part is cut off.
        const int left = static_cast<int>(std::floor(part.x * scale));
        const int top = static_cast<int>(std::floor(part.y * scale));
        const int right = static_cast<int>(std::ceil((part.x + part.width) * scale));
        const int bottom = static_cast<int>(std::ceil((part.y + part.height) * scale));
        const int width = right - left;
        const int height = bottom - top;
        if (width <= 0 || height <= 0) {
            continue;
        }
        const double r = std::clamp(part.radius * scale, 0.0, std::min(width, height) / 2.0);
        const int rows = static_cast<int>(std::ceil(r));
        // A corner row keeps the pixels the arc passes through at the row's edge nearer the middle, so the
        // drawn edge is inside the shape.
        const auto inset = [&](int row) {
            const double dy = r - (row + 1);
            return static_cast<int>(std::floor(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
        };
        for (int row = 0; row < rows; ++row) {
            const int in = inset(row);
            out.push_back({left + in, top + row, width - 2 * in, 1});
        }
        if (height - 2 * rows > 0) {
            out.push_back({left, top + rows, width, height - 2 * rows});
        }
        for (int row = rows - 1; row >= 0; --row) {
            const int in = inset(row);
            out.push_back({left + in, bottom - 1 - row, width - 2 * in, 1});
        }
    }
    return out;
}

} // namespace platform
