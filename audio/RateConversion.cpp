/*
 * Resamples, trims and retunes interleaved 16-bit sound block by block, collecting the result in
 * one buffer. A fed block passes the rate converter when the rates differ, then the trim, then the
 * tune converter when a tune is set, and is appended to the result. The constructor fixes the trim
 * points and the expected size, feeding follows, and finishing drains the converters and hands the
 * buffer over. The first problem met is kept as text, and from then on feeding and finishing give
 * nothing. Whole-buffer conversions take the same path with a single feed.
 */
#include "audio/RateConversion.h"

#include <soxr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace audio {

namespace {

// What each conversion stage hands on at a time: a block, whatever the ratio, so that a sound made
// many times longer (a low rate, a low tune) still passes through in pieces.
constexpr std::size_t kStageFrames = 8192;
// Above the frames the converters are expected to give, so that an honest source never regrows.
constexpr std::uint64_t kSlackFrames = 64;

// Twelve semitones double the pitch, so 12 gives 2.0 and -12 gives 0.5; the clamp to 24 either way
// keeps the factor between 0.25 and 4.
double TuneFactor(double tune)
{
    return std::pow(2.0, std::clamp(tune, -kMaxTune, kMaxTune) / 12.0);
}

} // namespace

std::uint64_t MaxBufferFrames(int channels)
{
    // A buffer counts its bytes in 32 bits and a sample takes two: stereo gives 4294967295 / 4 =
    // 1073741823 frames.
    return channels > 0 ? std::uint64_t{UINT32_MAX} / (2u * static_cast<std::uint64_t>(channels)) : 0;
}

// libsoxr's high quality: at one minute of stereo it takes under half of libsamplerate's fastest sinc's
// time, and leaves distortion and aliases below -130 dB (bench/rate_converter_bench).
struct SoundConverter::Stage {
    soxr_t converter = nullptr;
    std::vector<std::int16_t> output;

    // Does not throw when libsoxr refuses the rates: it fills `problem` and leaves `output` empty,
    // so the owner must look at `problem` before using the stage.
    Stage(double fromRate, double toRate, int channels, std::string& problem)
    {
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER; // the same file converts to the same samples, and an export to the same bytes
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        converter = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
        if (converter == nullptr)
            problem = std::string("the rate converter refuses ") + std::to_string(std::llround(fromRate)) + " Hz to " +
                      std::to_string(std::llround(toRate)) + " Hz (" + (error != nullptr ? error : "no reason given") + ")";
        else
            output.resize(kStageFrames * static_cast<std::size_t>(channels));
    }
    ~Stage()
    {
        if (converter != nullptr)
            soxr_delete(converter);
    }
};

SoundConverter::SoundConverter(int channels, double fromRate, int toRate, const SoundShape& shape, std::uint64_t expectedFrames)
    : channels_(channels), rate_(toRate)
{
    // Written as !(fromRate > 0) so that a NaN rate is refused too.
    if (channels <= 0 || !(fromRate > 0) || !std::isfinite(fromRate) || toRate <= 0) {
        fail("a sound of " + std::to_string(channels) + " channels at " + std::to_string(std::llround(fromRate)) +
             " Hz cannot be converted to " + std::to_string(toRate) + " Hz");
        return;
    }
    // A fractional source rate is converted even when it rounds to the output's: 44100.4 Hz to
    // 44100 Hz still needs a stage.
    const bool converts = std::llround(fromRate) != toRate || fromRate != std::floor(fromRate);
    const double ratio = converts ? toRate / fromRate : 1.0;
    const double atRate = std::round(static_cast<double>(expectedFrames) * ratio);

    // The trim as loading has always cut it: at the rate the sound plays at, from its converted length.
    const auto converted = static_cast<std::uint64_t>(std::min(atRate, 1e19));
    // 1500 ms at 48000 Hz is frame 72000.
    auto frameAt = [toRate](int ms) { return static_cast<std::uint64_t>(std::llround(static_cast<double>(ms) * toRate / 1000.0)); };
    begin_ = frameAt(std::max(shape.startMs, 0));
    // UINT64_MAX stands for no cut end, and spaceFor tests for that very value.
    end_ = shape.endMs ? frameAt(std::max(*shape.endMs, 0)) : UINT64_MAX;
    // The fade applies only when the cut falls before the expected end. It lasts toRate / 500
    // frames (96 at 48000 Hz), at least one, and no longer than the part that is kept.
    if (end_ < converted)
        fade_ = std::min<std::uint64_t>(end_ > begin_ ? end_ - begin_ : 0, static_cast<std::uint64_t>(std::max(1, toRate / 500)));
    const double kept = static_cast<double>(std::min(converted, end_) - std::min(converted, begin_));
    // A higher tune leaves fewer frames: 48000 kept frames tuned up by 12 become 24000, tuned down
    // by 12 they become 96000.
    const double tuned = shape.tune != 0 ? std::ceil(kept / TuneFactor(shape.tune)) : kept;

    // Sized from the header before anything is allocated, so that a sound too long to hold says so at once.
    if (tuned > static_cast<double>(MaxBufferFrames(channels))) {
        fail("its " + std::to_string(expectedFrames) + " frames at " + std::to_string(std::llround(fromRate)) +
             " Hz would be " + std::to_string(static_cast<std::uint64_t>(tuned)) + " frames at " + std::to_string(toRate) +
             " Hz, more than the 4 GB a track's sound may take");
        return;
    }
    sourceFrames_ = expectedFrames;
    expected_ = static_cast<std::uint64_t>(tuned);
    firstCapacity_ = expected_ + kSlackFrames;
    if (converts) {
        rateStage_ = std::make_unique<Stage>(fromRate, toRate, channels, problem_);
        if (!problem_.empty())
            return;
    }
    // The tune stage is told that its input runs faster than it does: at tune 12 and 48000 Hz it
    // converts 96000 to 48000, which halves the frames, and played at 48000 Hz they sound an
    // octave higher.
    if (shape.tune != 0)
        tuneStage_ = std::make_unique<Stage>(toRate * TuneFactor(shape.tune), toRate, channels, problem_);
}

// Defaulted here because Stage is complete only in this file, and unique_ptr needs the complete
// type to delete it.
SoundConverter::~SoundConverter() = default;

// Keeps the first problem, since a later one would only follow from it, and returns false so that
// callers can return its result directly.
bool SoundConverter::fail(std::string problem)
{
    if (problem_.empty())
        problem_ = std::move(problem);
    samples_.reset();
    capacity_ = 0;
    frames_ = 0;
    return false;
}

// Has an effect only before the first allocation, and can only lower the first capacity. If
// 10000000 frames are expected with no conversion and 1000000 can be backed, it becomes 1000064; a
// very small share still gets 65536.
void SoundConverter::limitFirstCapacity(std::uint64_t sourceFrames)
{
    if (sourceFrames >= sourceFrames_)
        return;
    const double share = static_cast<double>(sourceFrames) / static_cast<double>(sourceFrames_);
    const auto frames = static_cast<std::uint64_t>(std::ceil(static_cast<double>(expected_) * share));
    constexpr std::uint64_t kFirstFrames = std::uint64_t{1} << 16;
    firstCapacity_ = std::min(firstCapacity_, std::max(frames + kSlackFrames, kFirstFrames));
}

// `samples` must not be null: a null pointer tells a converter stage that its input has ended.
bool SoundConverter::feed(const std::int16_t* samples, std::uint64_t frames)
{
    if (!problem_.empty())
        return false;
    return rateStage_ ? convertThrough(0, samples, frames) : trim(samples, frames);
}

// Stage 0 converts the rate and hands on to the trim; stage 1 tunes and hands on to the result.
bool SoundConverter::convertThrough(int index, const std::int16_t* samples, std::uint64_t frames)
{
    Stage& stage = index == 0 ? *rateStage_ : *tuneStage_;
    const auto channels = static_cast<std::size_t>(channels_);
    const bool ending = samples == nullptr; // no more input: what the converter holds comes out
    std::size_t given = 0;
    // With input, runs until all is taken and the last output block is not full, as a full block
    // of 8192 frames may mean that more is waiting. When ending, runs until the converter gives
    // nothing.
    do {
        std::size_t taken = 0;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(frames, 1u << 20));
        if (const soxr_error_t error = soxr_process(stage.converter, samples, ending ? 0 : wanted, ending ? nullptr : &taken,
                                                    stage.output.data(), kStageFrames, &given))
            return fail(std::string("the rate converter failed (") + error + ")");
        // From stage 0, the trim may call this method again for stage 1. Each stage has its own
        // output block, so the one being read is not overwritten.
        if (given > 0 && !(index == 0 ? trim(stage.output.data(), given) : append(stage.output.data(), given)))
            return false;
        // Without progress on either side the loop would never end.
        if (!ending && taken == 0 && given == 0 && frames > 0)
            return fail("the rate converter takes no more of the sound");
        if (!ending) {
            samples += taken * channels;
            frames -= taken;
        }
    } while (ending ? given > 0 : frames > 0 || given == kStageFrames);
    return true;
}

bool SoundConverter::trim(const std::int16_t* samples, std::uint64_t frames)
{
    const auto channels = static_cast<std::uint64_t>(channels_);
    const std::uint64_t first = position_;
    // Advances even for blocks that are cut away, because the trim points count from the first
    // converted frame and not from the block.
    position_ += frames;
    const std::uint64_t from = std::max(first, begin_);
    const std::uint64_t to = std::min(position_, end_);
    if (from >= to)
        return true;
    // A cut end fades out over 2 ms, so that it does not click.
    const std::uint64_t fadeFrom = std::max(from, end_ - fade_);
    // `a` and `b` are positions in the whole sound; subtracting `first` turns them into offsets in
    // this block.
    auto pass = [&](std::uint64_t a, std::uint64_t b) {
        return b <= a || (tuneStage_ ? convertThrough(1, samples + (a - first) * channels, b - a)
                                     : append(samples + (a - first) * channels, b - a));
    };
    if (fade_ == 0 || fadeFrom >= to)
        return pass(from, to);
    if (!pass(from, fadeFrom))
        return false;
    // The fade works on a copy, as the input belongs to the caller or to the rate stage.
    std::vector<std::int16_t> faded(samples + (fadeFrom - first) * channels, samples + (to - first) * channels);
    for (std::uint64_t frame = fadeFrom; frame < to; ++frame) {
        // Counted from where the fade begins, not from the block, so a fade split over two blocks
        // goes on smoothly. With 96 frames the gain runs from 95/96 down to 0 on the last.
        const std::uint64_t i = frame - (end_ - fade_);
        const double gain = static_cast<double>(fade_ - 1 - i) / static_cast<double>(fade_);
        for (std::uint64_t channel = 0; channel < channels; ++channel) {
            std::int16_t& sample = faded[(frame - fadeFrom) * channels + channel];
            sample = static_cast<std::int16_t>(std::lround(sample * gain));
        }
    }
    return tuneStage_ ? convertThrough(1, faded.data(), to - fadeFrom) : append(faded.data(), to - fadeFrom);
}

// `frames` is the total the result must hold, not the number to add. A first capacity of 65536
// asked for 65537 grows to 131072, up to the most a buffer can hold.
bool SoundConverter::reserve(std::uint64_t frames)
{
    if (frames <= capacity_)
        return true;
    const std::uint64_t most = MaxBufferFrames(channels_);
    if (frames > most)
        return fail("it is longer than the 4 GB a track's sound may take at " + std::to_string(rate_) + " Hz");
    // Grown by doubling only when the source is longer than it said: a cut-off or lying header costs
    // only the samples it really holds.
    const std::uint64_t grown = std::min(most, std::max({frames, capacity_ == 0 ? firstCapacity_ : 2 * capacity_}));
    // The nothrow form turns a lack of memory into a problem text instead of an exception.
    std::unique_ptr<std::int16_t[]> larger(new (std::nothrow) std::int16_t[grown * static_cast<std::uint64_t>(channels_)]);
    if (!larger)
        return fail("there is not memory enough for its " + std::to_string(grown) + " frames");
    std::copy_n(samples_.get(), frames_ * static_cast<std::uint64_t>(channels_), larger.get());
    samples_ = std::move(larger);
    capacity_ = grown;
    return true;
}

// Null has two meanings: with problem() empty the sound must go through feed, otherwise the
// conversion has stopped. The pointer holds only until the next call that may grow the result, and
// `taken` must count what was written before more is added.
std::int16_t* SoundConverter::spaceFor(std::uint64_t frames)
{
    if (!problem_.empty() || rateStage_ || tuneStage_ || begin_ != 0 || end_ != UINT64_MAX || !reserve(frames_ + frames))
        return nullptr;
    return samples_.get() + frames_ * static_cast<std::uint64_t>(channels_);
}

void SoundConverter::taken(std::uint64_t frames)
{
    frames_ = std::min(frames_ + frames, capacity_);
    // Keeps the trim's position in step with frames written in place, so that a later feed carries
    // on from there.
    position_ = frames_;
}

// Reserves before it works out the destination, since growing moves the samples.
bool SoundConverter::append(const std::int16_t* samples, std::uint64_t frames)
{
    if (!reserve(frames_ + frames))
        return false;
    std::copy_n(samples, frames * static_cast<std::uint64_t>(channels_), samples_.get() + frames_ * static_cast<std::uint64_t>(channels_));
    frames_ += frames;
    return true;
}

std::unique_ptr<AudioBuffer> SoundConverter::finish()
{
    if (!problem_.empty())
        return nullptr;
    // The rate stage is drained first: its last frames still go through the trim into the tune
    // stage, which must not have been ended by then.
    if (rateStage_ && !convertThrough(0, nullptr, 0))
        return nullptr;
    if (tuneStage_ && !convertThrough(1, nullptr, 0))
        return nullptr;
    // A sound trimmed to nothing also gives null, but leaves problem() empty.
    if (frames_ == 0)
        return nullptr;
    auto buffer = std::make_unique<AudioBuffer>();
    // Fits 32 bits because reserve never lets the frames pass MaxBufferFrames. The allocation may
    // be larger than this, so only audioBytes tells how much is sound.
    buffer->audioBytes = static_cast<std::uint32_t>(frames_ * static_cast<std::uint64_t>(channels_) * 2);
    buffer->playLength = static_cast<std::uint32_t>(frames_);
    buffer->audioData = std::move(samples_);
    capacity_ = 0;
    frames_ = 0;
    return buffer;
}

namespace {

std::uint64_t FramesOf(const AudioBuffer& buffer, int channels)
{
    // A playLength of 0 takes the length from the bytes: 400 bytes of stereo are 100 frames.
    return buffer.playLength != 0 ? buffer.playLength : buffer.audioBytes / (2u * static_cast<std::uint32_t>(channels));
}

// The converter is local, so its problem text is lost and callers see only a null result.
std::unique_ptr<AudioBuffer> Convert(const AudioBuffer& buffer, int channels, double fromRate, int toRate, const SoundShape& shape)
{
    if (channels <= 0 || !buffer.audioData)
        return nullptr;
    const std::uint64_t frames = FramesOf(buffer, channels);
    SoundConverter converter(channels, fromRate, toRate, shape, frames);
    const std::int16_t* first = buffer.audioData.get() + std::uint64_t{buffer.playBegin} * static_cast<std::uint64_t>(channels);
    if (!converter.feed(first, frames))
        return nullptr;
    return converter.finish();
}

} // namespace

std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, double fromRate, double toRate)
{
    // The negated tests refuse NaN as well, and the bounds make the rounded rate fit an int.
    if (!(toRate >= 1) || !(toRate <= INT_MAX))
        return nullptr;
    return Convert(buffer, channels, fromRate, static_cast<int>(std::lround(toRate)), {});
}

std::unique_ptr<AudioBuffer> ShapeSound(std::unique_ptr<AudioBuffer> buffer, int channels, int rate, const SoundShape& shape)
{
    if (!buffer || channels <= 0 || rate <= 0)
        return nullptr;
    // Hands the same buffer back without a copy.
    if (shape == SoundShape{})
        return buffer;
    // Equal whole rates mean no rate stage: only the trim and the tune run.
    return Convert(*buffer, channels, rate, rate, shape);
}

} // namespace audio
