#pragma once
// The Java types calls name, and a component that receives the Java side's "ZephNativeBack" messages, recording each as
// "f<frame>:<text>" (and, when asked, "update" for each Update), so a test sees when and in which
// order they arrived.
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Engine.h"
#include "platform/JavaBridge.h"

namespace keel::test {

inline constexpr JavaType kVoid = JavaType::Of(JavaType::Void);
inline constexpr JavaType kBool = JavaType::Of(JavaType::Boolean);
inline constexpr JavaType kInt = JavaType::Of(JavaType::Int);
inline constexpr JavaType kLong = JavaType::Of(JavaType::Long);
inline constexpr JavaType kDouble = JavaType::Of(JavaType::Double);
inline constexpr JavaType kString = JavaType::Of(JavaType::String);
inline constexpr JavaType kBytes = JavaType::Of(JavaType::ByteArray);
inline constexpr JavaType kObject = JavaType::Of(JavaType::Object);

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
