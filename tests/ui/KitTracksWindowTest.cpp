// Kit tracks in the window, on the real widgets and an offline mix: Start loads every layer of a track's
// instrument and what plays chooses among them, Alt+1 takes the layers in turn, what there is to say of
// the kits comes in one box and the tracks of a kit or instrument not found stay silent, and an
// instrument is heard on its own at the layer its velocity chooses.
#include "MainWindowFixture.h"

#include "../TempFolder.h"

#include "audio/AudioEngine.h"
#include "sequencer/DrumKit.h"
#include "ui/MainWindowState.h"

#include <sndfile.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// A tenth of a second of mono at `level`.
void WriteLevel(const fs::path& file, short level)
{
    SF_INFO info{.samplerate = kRate, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr);
    const std::vector<short> samples(kRate / 10, level);
    sf_writef_short(sound, samples.data(), kRate / 10);
    sf_close(sound);
}

class KitTracksWindow : public MainWindow {
protected:
    TempFolder folder;
    fs::path kit;

    void SetUp() override
    {
        MainWindow::SetUp();
        std::string reason;
        ASSERT_EQ(audio::AudioEngine::Create(engine->audio, reason), audio::kAudioOk) << reason;
        ASSERT_EQ(engine->audio->createOfflineMasteringVoice(engine->masterVoice, kRate, 2), audio::kAudioOk);
        kit = folder.path / "Fixture";
        fs::create_directories(kit);
        WriteLevel(kit / "one.wav", 1000);
        WriteLevel(kit / "two.wav", 2000);
        WriteLevel(kit / "three.wav", 3000);
        std::ofstream(kit / "drumkit.xml") << R"(<drumkit_info><name>Fixture</name><instrumentList>
<instrument><id>0</id><name>Turns</name><sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo>
 <layer><filename>one.wav</filename></layer><layer><filename>two.wav</filename></layer><layer><filename>three.wav</filename></layer>
</instrument>
<instrument><id>1</id><name>Soft and hard</name>
 <layer><filename>one.wav</filename><min>0</min><max>0.5</max></layer>
 <layer><filename>three.wav</filename><min>0.5</min><max>1</max></layer>
</instrument>
<instrument><id>2</id><name>Gone</name><layer><filename>gone.wav</filename></layer></instrument>
</instrumentList></drumkit_info>)";
    }

    BeatSession& Session() { return SessionOf(*dialog); }

    // Every track plays an instrument of a kit: `sounds` gives each one's kit and instrument.
    void PlayKits(const std::vector<std::pair<std::string, std::string>>& sounds)
    {
        Session().edit("Kits", -1,
                       [&](BeatDocument& document) {
                           for (std::size_t i = 0; i < sounds.size(); ++i) {
                               BeatTrack& track = document.beat.tracks[i];
                               track.file.clear();
                               track.kit = sounds[i].first;
                               track.instrument = sounds[i].second;
                           }
                       },
                       kFilesChanged);
    }

    // The left channel in the middle of the next tenth of a second, at full scale.
    float Heard()
    {
        std::vector<float> out(static_cast<std::size_t>(kRate / 10) * 2);
        engine->audio->renderOffline(out);
        return out[out.size() / 2] * 32768;
    }

    void HearTrackOne()
    {
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        QTest::keyClick(dialog.get(), Qt::Key_1, Qt::AltModifier);
    }
};

TEST_F(KitTracksWindow, StartLoadsEveryLayerAndTheTracksHitsTakeThemInTurn)
{
    const std::string turns = kit.string();
    PlayKits({{turns, "Turns"}, {turns, "Soft and hard"}, {turns, "Turns"}, {turns, "Turns"}});
    Click(IDC_START);
    ASSERT_TRUE(engine->playing.load());
    Click(IDC_STOP);
    ASSERT_EQ(boxes.size(), 1u) << "the kit's missing layer file, and nothing else";
    EXPECT_EQ(boxes[0].title, "Drum Kit");
    EXPECT_EQ(boxes[0].text, "Kit \"Fixture\": 1 layer file is missing and not played: gone.wav");
    const PlaySnapshot& play = engine->play.draft();
    for (const auto& [track, layers] : {std::pair{1, 3}, {2, 2}}) {
        SCOPED_TRACE(track);
        EXPECT_EQ(engine->slots[static_cast<std::size_t>(track - 1)]->layers.size(), static_cast<std::size_t>(layers));
        EXPECT_EQ(play.kits[static_cast<std::size_t>(track - 1)].layerCount, layers) << "what plays chooses among them";
    }
    EXPECT_EQ(play.kits[0].selection, SampleSelection::RoundRobin);

    for (const float level : {1000.0f, 2000.0f, 3000.0f, 1000.0f}) {
        HearTrackOne();
        EXPECT_NEAR(Heard(), level, 2);
    }
    EXPECT_EQ(boxes.size(), 1u) << "hearing a loaded kit track loads nothing again";
}

TEST_F(KitTracksWindow, AKitOrInstrumentNotFoundIsSaidOnceAndItsTrackIsSilent)
{
    const std::string fixture = kit.string();
    // Track 3 names the same kit another way: it is read, and its missing file said, once.
    PlayKits({{fixture, "Cowbell"}, {"Nowhere", "Snare"}, {fixture + "/", "Turns"}, {"Nowhere", "Snare"}});
    Click(IDC_START);
    Click(IDC_STOP);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Drum Kit");
    EXPECT_EQ(boxes[0].text, "Kit \"Fixture\": 1 layer file is missing and not played: gone.wav\n"
                             "Track 1: no kit \"" + fixture + "\" with an instrument \"Cowbell\" was found\n"
                             "Track 2: no kit \"Nowhere\" with an instrument \"Snare\" was found\n"
                             "Track 4: no kit \"Nowhere\" with an instrument \"Snare\" was found");
    for (const int track : {1, 2, 4})
        EXPECT_EQ(engine->slots[static_cast<std::size_t>(track - 1)]->voice, nullptr) << track;
    EXPECT_NE(engine->slots[2]->voice, nullptr);
    // Hearing the track tries it again, as for any sound that did not load, and says it once more only.
    HearTrackOne();
    EXPECT_EQ(Heard(), 0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].text.find("Track 1: no kit"), std::string::npos) << boxes[1].text;
    EXPECT_EQ(boxes[1].text.find("Track 2"), std::string::npos) << boxes[1].text;
    HearTrackOne();
    EXPECT_EQ(boxes.size(), 2u) << "and then no more";
}

TEST_F(KitTracksWindow, AnInstrumentIsHeardOnItsOwnAtTheLayerItsVelocityChooses)
{
    const auto read = ReadDrumKit(kit);
    ASSERT_TRUE(std::holds_alternative<DrumKit>(read));
    const KitInstrument* instrument = FindInstrument(std::get<DrumKit>(read), "Soft and hard");
    ASSERT_NE(instrument, nullptr);
    // The velocity's law on top of the layer: 100 is the level itself.
    for (const auto& [velocity, level] : {std::pair{100, 3000.0f}, {20, 200.0f}, {127, 3810.0f}}) {
        SCOPED_TRACE(velocity);
        HearInstrument(*dialog, *instrument, velocity);
        EXPECT_NEAR(Heard(), level, 2);
    }
    EXPECT_TRUE(boxes.empty());
}

} // namespace
