#pragma once
// The single instance of one of the SDK's classes, made on first use; it lives with the engine's
// static state (Statics), so a new engine starts without it.
#include <memory>

#include "platform/Statics.h"

namespace keel {

template <class T>
T& SdkSingleton() {
    struct Holder {
        std::unique_ptr<T> instance;
    };
    auto& h = Statics::Get<Holder>();
    if (!h.instance) h.instance = std::make_unique<T>();
    return *h.instance;
}

}  // namespace keel
