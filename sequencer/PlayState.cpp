#include "PlayState.h"

#include <algorithm>

PlayState::PlayState() : published_(new PlaySnapshot(draft_)) {}

PlayState::~PlayState()
{
    delete published_.load();
}

PlayState::Hold::~Hold()
{
    if (--slot_.holds == 0)
        slot_.held.store(nullptr);
}

PlayState::Hold PlayState::read(Reader reader) const
{
    Slot& slot = slots_[static_cast<std::size_t>(reader)];
    if (slot.holds++ > 0)
        return Hold(slot, *slot.held.load());
    // Announced, then checked still published: a publish after the check sees the announcement and
    // keeps the snapshot for as long as it is held.
    const PlaySnapshot* latest = published_.load();
    for (;;) {
        slot.held.store(latest);
        const PlaySnapshot* again = published_.load();
        if (again == latest)
            break;
        latest = again;
    }
    return Hold(slot, *latest);
}

void PlayState::publish()
{
    retired_.emplace_back(published_.exchange(new PlaySnapshot(draft_)));
    std::erase_if(retired_, [this](const std::unique_ptr<const PlaySnapshot>& old) {
        return std::none_of(slots_.begin(), slots_.end(), [&](const Slot& slot) { return slot.held.load() == old.get(); });
    });
}
