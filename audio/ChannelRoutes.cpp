#include "ChannelRoutes.h"

namespace audio {

namespace {

constexpr float kHalfPower = 0.70710678f;

enum class Side { Left, Right, Both, None };

// Where a source channel sits in the WAV default speaker order for its channel count.
Side SideOf(int channel, int channels)
{
    if (channel == 0)
        return Side::Left;
    if (channel == 1)
        return Side::Right;
    const bool hasCentre = channels == 3 || channels >= 5;
    const bool hasLowFrequency = channels >= 6;
    if (hasCentre && channel == 2)
        return Side::Both;
    if (hasLowFrequency && channel == 3)
        return Side::None; // a downmix leaves the subwoofer out
    if (channels == 7 && channel == 4)
        return Side::Both; // back centre
    // The remaining surround channels come in left, right pairs.
    const int firstPaired = channels == 4 ? 2 : channels == 7 ? 5 : hasLowFrequency ? 4 : 3;
    return (channel - firstPaired) % 2 == 0 ? Side::Left : Side::Right;
}

} // namespace

std::vector<ChannelRoute> MakeChannelRoutes(int sourceChannels, int outputChannels)
{
    std::vector<ChannelRoute> routes;
    if (sourceChannels == 1) {
        routes.push_back({ .from = 0, .to = 0, .gain = 1.0f });
        if (outputChannels > 1)
            routes.push_back({ .from = 0, .to = 1, .gain = 1.0f });
        return routes;
    }
    if (sourceChannels <= outputChannels) {
        for (int channel = 0; channel < sourceChannels; ++channel)
            routes.push_back({ .from = channel, .to = channel, .gain = 1.0f });
        return routes;
    }
    for (int channel = 0; channel < sourceChannels; ++channel) {
        const float gain = channel < 2 ? 1.0f : kHalfPower;
        switch (SideOf(channel, sourceChannels)) {
        case Side::Left:
            routes.push_back({ .from = channel, .to = 0, .gain = gain });
            break;
        case Side::Right:
            routes.push_back({ .from = channel, .to = 1, .gain = gain });
            break;
        case Side::Both:
            routes.push_back({ .from = channel, .to = 0, .gain = gain });
            routes.push_back({ .from = channel, .to = 1, .gain = gain });
            break;
        case Side::None:
            break;
        }
    }
    // A mono output has no right channel to write into: everything folds into its one.
    if (outputChannels == 1) {
        for (ChannelRoute& route : routes)
            route.to = 0;
    }
    return routes;
}

} // namespace audio
