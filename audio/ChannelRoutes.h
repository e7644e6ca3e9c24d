#pragma once

#include <vector>

namespace audio {

// One term of a voice's channel matrix: source channel `from` adds into output channel `to` at `gain`.
struct ChannelRoute {
    int from = 0;
    int to = 0;
    float gain = 1.0f;
};

// How a voice's channels reach the output: mono to the first two outputs at full level, channels that the
// output has one to one, and the rest folded into left and right by the usual WAV speaker order.
std::vector<ChannelRoute> MakeChannelRoutes(int sourceChannels, int outputChannels);

} // namespace audio
