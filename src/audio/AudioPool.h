#pragma once
// A small pool of reusable objects: idle items wait in a queue; a miss makes a new one with the
// generator; an item put back while more than maxPool wait is disposed of with the destroy
// action, so up to maxPool + 1 items wait.
#include <deque>
#include <functional>
#include <utility>

#include "platform/Error.h"

namespace keel {

template <class T>
class AudioPool {
public:
    AudioPool(std::function<T()> objectGenerator, std::function<void(T)> objectDestroy, int maxPool)
        : generator_(std::move(objectGenerator)), destroy_(std::move(objectDestroy)), maxPool_(maxPool) {
        if (!generator_) throw ArgumentError("Value cannot be null. (Parameter 'objectGenerator')");
        if (!destroy_) throw ArgumentError("Value cannot be null. (Parameter 'objectDestroy')");
    }

    T GetObject() {
        if (!idle_.empty()) {
            T item = std::move(idle_.front());
            idle_.pop_front();
            return item;
        }
        return generator_();
    }

    void PutObject(T item) {
        if (static_cast<int>(idle_.size()) > maxPool_) {
            destroy_(std::move(item));
            return;
        }
        idle_.push_back(std::move(item));
    }

    std::size_t idleCount() const { return idle_.size(); }
    int maxPool() const { return maxPool_; }

private:
    std::deque<T> idle_;
    std::function<T()> generator_;
    std::function<void(T)> destroy_;
    int maxPool_;
};

}  // namespace keel
