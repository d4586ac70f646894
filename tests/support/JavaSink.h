#pragma once
// A component that receives the Java side's "ZephNativeBack" messages, recording each as
// "f<frame>:<text>" (and, when asked, "update" for each Update), so a test sees when and in which
// order they arrived.
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Engine.h"

namespace keel::test {

class JavaSink : public Component {
    KEEL_COMPONENT(JavaSink, Component)
public:
    std::vector<std::string> got;
    bool recordUpdates = false;
    static void DefineMethods(ComponentKind& k) {
        k.methods1["ZephNativeBack"] = [](Component& c, const std::string& s) {
            auto& self = static_cast<JavaSink&>(c);
            self.got.push_back("f" + std::to_string(self.engine().frameCount()) + ":" + s);
        };
    }
    void Update() override {
        if (recordUpdates) got.push_back("update");
    }
};

}  // namespace keel::test
