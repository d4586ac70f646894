#pragma once
// A stack pool of elements the caller makes: the pool never creates an element, it only keeps
// the ones given back (Release) and hands them out again (Get), last released first. Two
// optional callbacks run on each element handed out and given back.
//
// Counts: countInactive is the number of idle elements; countActive the number handed out by
// Get and not yet given back; countAll their sum. Releasing an element the pool did not hand out
// (which is how a pool is filled) adds it to countAll.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/Log.h"

namespace keel {

// Elements of any type compared with ==; ObjectPool<T> below is the pool of shared objects.
template <class E>
class BasicObjectPool {
public:
    using Action = std::function<void(const E&)>;

    explicit BasicObjectPool(Action actionOnGet = {}, Action actionOnRelease = {})
        : m_ActionOnGet(std::move(actionOnGet)), m_ActionOnRelease(std::move(actionOnRelease)) {}

    // The element released last. An empty pool is an InvalidOperationError and calls nothing.
    E Get() {
        if (m_Stack.empty()) throw InvalidOperationError("Stack empty.");
        E element = std::move(m_Stack.back());
        m_Stack.pop_back();
        ++countActive_;
        if (m_ActionOnGet) m_ActionOnGet(element);
        return element;
    }

    // Gives an element back. Releasing the element that is already on top is reported but still
    // done, so that element is then idle twice.
    void Release(E element) {
        if (!m_Stack.empty() && m_Stack.back() == element)
            Log::Error("Internal error. Trying to destroy object that is already released to pool.");
        if (m_ActionOnRelease) m_ActionOnRelease(element);
        m_Stack.push_back(std::move(element));
        if (countActive_ > 0) --countActive_;
    }

    int countAll() const { return countActive_ + countInactive(); }
    int countActive() const { return countActive_; }
    int countInactive() const { return static_cast<int>(m_Stack.size()); }

private:
    std::vector<E> m_Stack;
    Action m_ActionOnGet;
    Action m_ActionOnRelease;
    int countActive_ = 0;
};

template <class T>
using ObjectPool = BasicObjectPool<std::shared_ptr<T>>;

}  // namespace keel
