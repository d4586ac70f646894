/*
 * Keeps callbacks in order under increasing ids and runs them against one shared event context.
 * The id counter outlives Set and Remove, so an id is not handed out twice and Call can use it to
 * tell whether a callback is still registered. Call ignores the context's stopped flag: the rest
 * of this listener's callbacks still run.
 */
#include "platform/ui/UIEvents.h"

#include <algorithm>
#include <exception>

#include "platform/Engine.h"
#include "platform/Log.h"

namespace keel {

std::uint64_t UIEventListener::Add(Callback cb, std::shared_ptr<const void> tag) {
    const std::uint64_t id = nextId_++;
    callbacks_.push_back({id, std::make_shared<Callback>(std::move(cb)), std::move(tag)});
    return id;
}

std::uint64_t UIEventListener::Set(Callback cb, std::shared_ptr<const void> tag) {
    callbacks_.clear();
    return Add(std::move(cb), std::move(tag));
}

void UIEventListener::Remove(std::uint64_t id) {
    std::erase_if(callbacks_, [id](const Entry& e) { return e.id == id; });
}

void UIEventListener::RemoveIf(const std::function<bool(const std::shared_ptr<const void>&)>& matches) {
    std::erase_if(callbacks_, [&](const Entry& e) { return e.tag && matches(e.tag); });
}

void UIEventListener::Call(UIEventContext& ctx) {
    if (callbacks_.empty()) return;
    // Callbacks may add or remove callbacks (or dispose the object): call a snapshot, skipping
    // the ones removed meanwhile.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Callback>>> snapshot;
    snapshot.reserve(callbacks_.size());
    // Copying the shared pointer keeps a function alive while it runs, even if it removes its own
    // entry.
    for (const Entry& e : callbacks_) snapshot.emplace_back(e.id, e.fn);
    for (auto& [id, fn] : snapshot) {
        const bool present = std::any_of(callbacks_.begin(), callbacks_.end(), [&](const Entry& e) { return e.id == id; });
        if (!present) continue;
        try {
            (*fn)(ctx);
        } catch (...) {
            if (Engine* e = Engine::TryGet()) e->ReportException("UI event " + ctx.type, std::current_exception());
        }
    }
}

}  // namespace keel
