#pragma once
// The image loader the core start-up installs as the UI toolkit's loader extension: an external
// image URL is a texture path of the resource manager ("_" + path asks for a sprite instead).
#include "platform/ui/UILoader.h"

namespace keel {

class CustomImageLoader : public UILoader {
public:
    std::string_view KindName() const override { return "CustomImageLoader"; }
    // A URL that is empty or "null" reports neither success nor failure.
    void LoadExternal() override;
};

}  // namespace keel
