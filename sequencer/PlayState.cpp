#include "PlayState.h"

#include <algorithm>

PlayState::PlayState() : published_(new PlaySnapshot(draft_)) {}

PlayState::~PlayState()
{
    delete published_.load();
}

PlaySnapshot PlayState::read(Reader reader) const
{
    std::atomic<PlaySnapshot*>& taking = taking_[static_cast<std::size_t>(reader)];
    // Announced, then checked still published: a publish after the check sees the announcement and
    // keeps the snapshot until the copy is made.
    PlaySnapshot* latest = published_.load();
    for (;;) {
        taking.store(latest);
        PlaySnapshot* again = published_.load();
        if (again == latest)
            break;
        latest = again;
    }
    const PlaySnapshot copy = *latest;
    taking.store(nullptr);
    return copy;
}

void PlayState::publish()
{
    retired_.push_back(std::unique_ptr<PlaySnapshot>(published_.exchange(new PlaySnapshot(draft_))));
    std::erase_if(retired_, [this](const std::unique_ptr<PlaySnapshot>& old) {
        return std::none_of(taking_.begin(), taking_.end(), [&](const auto& taking) { return taking.load() == old.get(); });
    });
}
