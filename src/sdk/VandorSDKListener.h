#pragma once
// The listener of the publisher SDK: the component whose scene object the Java side sends the
// SDK's results to, as the message "ZephNativeBack".
#include <string>

#include "platform/Component.h"

namespace keel {

class VandorSDKListener : public Component {
    KEEL_COMPONENT(VandorSDKListener, Component)
public:
    virtual void ZephNativeBack(const std::string& result) = 0;
};

}  // namespace keel
