#pragma once
// Shelf packing of sprite images into atlas pages. Images go tallest first onto shelves filled
// left to right; a shelf that is full starts a new one below, a page that is full starts a new
// page. Pages are trimmed to the smallest power-of-two size that holds their images.
#include <string>
#include <vector>

namespace keel {

class AtlasPacker {
public:
    struct Input {
        int width = 0;
        int height = 0;
    };
    struct Placement {
        int page = 0;
        int x = 0;  // top-left corner in the page
        int y = 0;
    };
    struct Page {
        int width = 0;
        int height = 0;
    };
    struct Result {
        std::vector<Placement> placements;  // parallel to the inputs
        std::vector<Page> pages;
    };

    // `padding` pixels separate images from each other and from the page edges. False with a
    // reason when an image does not fit on a page of maxPageSize.
    static bool Pack(const std::vector<Input>& inputs, int maxPageSize, int padding, Result& out,
                     std::string& reason);
};

}  // namespace keel
