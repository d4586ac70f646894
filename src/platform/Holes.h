#pragma once
// Lists whose entries leave a hole (a null) when taken out, so taking one out costs the same
// however long the list is; the holes are closed later, keeping the order. Each entry knows its
// index in the list, which closing the holes updates.
#include <cstddef>
#include <vector>

namespace keel {

// Leaves a hole at `slot`; holes at the end go at once. `holes` counts the list's holes.
template <class T, class A>
void LeaveHole(std::vector<T, A>& list, std::size_t slot, std::size_t& holes) {
    list[slot] = nullptr;
    ++holes;
    while (!list.empty() && !list.back()) {
        list.pop_back();
        --holes;
    }
}

// Closes every hole, keeping the order; tells each entry its new index through setSlot(entry, i).
template <class T, class A, class SetSlot>
void CloseHoles(std::vector<T, A>& list, std::size_t& holes, SetSlot setSlot) {
    std::size_t w = 0;
    for (auto& e : list) {
        if (!e) continue;
        setSlot(e, w);
        if (&list[w] != &e) list[w] = std::move(e);
        ++w;
    }
    list.resize(w);
    holes = 0;
}

// Closes the holes once they are half of the list, so the closing costs a constant per removal.
template <class T, class A, class SetSlot>
void CloseHolesWhenHalf(std::vector<T, A>& list, std::size_t& holes, SetSlot setSlot) {
    if (holes * 2 > list.size()) CloseHoles(list, holes, setSlot);
}

}  // namespace keel
