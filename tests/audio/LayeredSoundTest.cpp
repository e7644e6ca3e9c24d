// A slot that holds the layers of a kit's instrument: a load converts only the layers whose file or shape
// changed, a note names the layer it plays, a layer that cannot be loaded silences the track with one
// box naming it, and a cancelled load leaves the slot as it was.
#include "audio/AudioEngine.h"
#include "audio/SampleSlot.h"

#include "platform/WindowServices.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr int kOutputRate = 48000;

// A tenth of a second of mono at `level`, at 44.1 kHz.
void WriteLevel(const std::string& path, short level)
{
    SF_INFO info{.samplerate = 44100, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<short> samples(4410, level);
    sf_writef_short(file, samples.data(), 4410);
    sf_close(file);
}

class LayeredSound : public testing::Test {
protected:
    std::unique_ptr<audio::AudioEngine> audio;
    audio::MasteringVoice* master = nullptr;
    TempFolder folder;
    std::vector<std::string> boxes;
    platform::WindowServices previous;
    SampleSlot slot;

    void SetUp() override
    {
        std::string reason;
        ASSERT_EQ(audio::AudioEngine::Create(audio, reason), audio::kAudioOk) << reason;
        ASSERT_EQ(audio->createOfflineMasteringVoice(master, kOutputRate, 2), audio::kAudioOk);
        previous = platform::InstallWindowServices(
            {.messageBox = [this](platform::Dialog*, const std::string& text, const std::string&) { boxes.push_back(text); }});
        for (const auto& [name, level] : {std::pair{"a.wav", 1000}, {"b.wav", 2000}, {"c.wav", 3000}})
            WriteLevel(folder / name, static_cast<short>(level));
    }
    void TearDown() override
    {
        DropVoice(slot);
        platform::InstallWindowServices(previous);
    }

    void Load(const std::vector<LayerSource>& layers, const LoadControl& control = {})
    {
        SoundLoad load = BeginLayersLoad(slot, layers, audio.get());
        RunSoundLoad(load, control);
        FinishSoundLoad(slot, std::move(load), audio.get());
    }

    std::vector<const audio::AudioBuffer*> Buffers() const
    {
        std::vector<const audio::AudioBuffer*> buffers;
        for (const auto& layer : slot.layers)
            buffers.push_back(layer.get());
        return buffers;
    }

    // The left channel in the middle of the next tenth of a second, where a note played now stands at its
    // level, clear of the rate converter's ripple at its edges; at full scale.
    float Heard()
    {
        std::vector<float> out(static_cast<std::size_t>(kOutputRate / 10) * 2);
        audio->renderOffline(out);
        return out[out.size() / 2] * 32768;
    }
};

TEST_F(LayeredSound, ALoadConvertsOnlyTheLayersWhoseFileOrShapeChanged)
{
    std::vector<LayerSource> layers{{.path = folder / "a.wav"}, {.path = folder / "b.wav"}, {.path = folder / "c.wav"}};
    Load(layers);
    ASSERT_NE(slot.voice, nullptr);
    const auto first = Buffers();
    ASSERT_EQ(first.size(), 3u);

    Load(layers);
    EXPECT_EQ(Buffers(), first) << "the same files, unchanged, at the same rate and shape are kept";

    layers[1].shape.tune = 3;
    WriteLevel(folder / "c.wav", 3500);
    Load(layers);
    const auto again = Buffers();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0], first[0]);
    EXPECT_NE(again[1], first[1]) << "another tune";
    EXPECT_NE(again[2], first[2]) << "the file changed";
    EXPECT_NE(slot.voice, nullptr);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LayeredSound, ANoteOfALayerTheSlotDoesNotHoldPlaysNothing)
{
    Load({{.path = folder / "a.wav"}, {.path = folder / "c.wav"}});
    ASSERT_NE(slot.voice, nullptr);
    const struct {
        int layer;
        float level;
    } notes[] = {{-1, 0}, {2, 0}, {1, 3000}, {0, 1000}};
    for (const auto& note : notes) {
        SCOPED_TRACE(note.layer);
        EXPECT_FALSE(SoundOnce(slot, std::nullopt, 1.0f, audio::VoiceLane::Steps, note.layer));
        EXPECT_NEAR(Heard(), note.level, 2);
    }
}

TEST_F(LayeredSound, ALayerThatCannotBeLoadedSilencesTheTrackWithOneBoxNamingIt)
{
    const std::string missing = folder / "gone.wav";
    Load({{.path = folder / "a.wav"}, {.path = missing}, {.path = folder / "b.wav"}});
    EXPECT_EQ(slot.voice, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("could not load " + missing), std::string::npos) << boxes[0];
}

TEST_F(LayeredSound, ACancelledLoadLeavesTheSlotAsItWas)
{
    slot.fileName = "kit \"K\", instrument \"A\"";
    Load({{.path = folder / "a.wav"}});
    const auto before = Buffers();
    const audio::SourceVoice* voice = slot.voice;
    ASSERT_NE(voice, nullptr);

    const std::atomic<bool> cancelled = true;
    slot.fileName = "kit \"K\", instrument \"B\"";
    Load({{.path = folder / "b.wav"}, {.path = folder / "c.wav"}}, {.cancelled = &cancelled});
    EXPECT_EQ(slot.voice, voice);
    EXPECT_EQ(Buffers(), before);
    EXPECT_TRUE(slot.fileName.empty()) << "the next load reads its files anew";
    EXPECT_FALSE(SoundOnce(slot, std::nullopt));
    EXPECT_NEAR(Heard(), 1000, 2);
}

} // namespace
