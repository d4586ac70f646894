/*
 * Assigns each image a page and a position with one moving cursor. Pack rejects oversized or empty
 * images first, sorts indices rather than the images, then walks them while recording how far each
 * page is filled. Page sizes are derived from those extents at the end.
 */
#include "platform/assets/AtlasPacker.h"

#include <algorithm>
#include <numeric>

namespace keel {

namespace {
// A cap that is not a power of two can be the result itself: 300 gives 512 under a cap of 2048,
// while 1100 gives 1500 under a cap of 1500.
int PowerOfTwoAtLeast(int v, int cap) {
    int p = 1;
    while (p < v && p < cap) p *= 2;
    return std::min(p, cap);
}
}  // namespace

bool AtlasPacker::Pack(const std::vector<Input>& inputs, int maxPageSize, int padding, Result& out,
                       std::string& reason) {
    out = {};
    out.placements.resize(inputs.size());
    // Padding counts on both sides, so a 2048 page with padding 2 takes images up to 2044. Passing
    // this check means an image always fits on a fresh page.
    const int room = maxPageSize - 2 * padding;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& in = inputs[i];
        if (in.width < 1 || in.height < 1 || in.width > room || in.height > room) {
            reason = "sprite " + std::to_string(i) + " (" + std::to_string(in.width) + "x" +
                     std::to_string(in.height) + ") does not fit on a " + std::to_string(maxPageSize) + " page";
            return false;
        }
    }
    std::vector<std::size_t> order(inputs.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable so that equal sizes keep the source order and a rebuild lays pages out the same way.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (inputs[a].height != inputs[b].height) return inputs[a].height > inputs[b].height;
        return inputs[a].width > inputs[b].width;
    });

    int page = -1;
    int x = 0, y = 0, shelf = 0;
    std::vector<std::pair<int, int>> extent;  // used width and height per page
    auto newPage = [&] {
        ++page;
        extent.emplace_back(0, 0);
        x = padding;
        y = padding;
        shelf = 0;
    };
    for (std::size_t idx : order) {
        const Input& in = inputs[idx];
        if (page < 0) newPage();
        if (x + in.width + padding > maxPageSize) {
            y += shelf + padding;
            x = padding;
            shelf = 0;
        }
        // Checked after the shelf wrap, since the wrap moves y down; newPage then resets the whole
        // cursor.
        if (y + in.height + padding > maxPageSize) newPage();
        // Stored under the input index, not the sorted position, which keeps placements parallel
        // to inputs.
        out.placements[idx] = {page, x, y};
        auto& [ew, eh] = extent[static_cast<std::size_t>(page)];
        ew = std::max(ew, x + in.width + padding);
        eh = std::max(eh, y + in.height + padding);
        x += in.width + padding;
        shelf = std::max(shelf, in.height);
    }
    for (auto& [w, h] : extent) out.pages.push_back({PowerOfTwoAtLeast(w, maxPageSize), PowerOfTwoAtLeast(h, maxPageSize)});
    return true;
}

}  // namespace keel
