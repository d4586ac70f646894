#pragma once
// The JVM of the JNI tests: the sample's Java classes, with the JVM's JNI checks on (its
// warnings reach the engine log as "JVM: ..." lines).
#include <string>

#include "platform/JavaBridge.h"
#include "support/TestSupport.h"

namespace keel::test {

inline JvmOptions TestJvm() {
    JvmOptions o;
    o.classPath = BuildDir() + "/sample/java/keel-sample.jar";
    o.options = {"-Xcheck:jni", "-Xmx128m"};
    return o;
}

inline JavaValue Str(const char* s) { return JavaValue(std::string(s)); }

}  // namespace keel::test
