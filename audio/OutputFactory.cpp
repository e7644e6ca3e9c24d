#include "AudioOutput.h"

#include "JackOutput.h"
#include "PulseOutput.h"
#include "SdlOutput.h"

namespace audio {

std::unique_ptr<AudioOutput> OpenOutput(MixEngine& engine, OutputKind kind, std::string& reason, const OutputReopen* reopen)
{
    // A reopened output is the one that served before: a server on its way back is waited for.
    if (reopen != nullptr)
        kind = reopen->driver == "pulse" ? OutputKind::Pulse : reopen->driver == "jack" ? OutputKind::Jack : OutputKind::Sdl;
    // JACK only when asked for: it is never started, nor waited for, otherwise.
    if (kind == OutputKind::Jack)
        return JackOutput::Open(engine, reason);
    if (kind != OutputKind::Sdl) {
        std::string pulseReason;
        if (auto pulse = PulseOutput::Open(engine, pulseReason, reopen))
            return pulse;
        if (kind == OutputKind::Pulse) {
            reason = pulseReason;
            return nullptr;
        }
    }
    return SdlOutput::Open(engine, reason, reopen);
}

} // namespace audio
