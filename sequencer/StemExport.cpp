/*
 * Exports a pattern's mix together with a separate file for each audible track. ExportStems lists
 * the full mix first and then the tracks StemsOf picks, renders them all in one call and commits
 * the resulting files together. A failure in either stage returns its message before completion is
 * reported.
 */
#include "StemExport.h"

#include "Mixing.h"

#include "platform/FileSetReplacement.h"

#include <cctype>

namespace fs = std::filesystem;

std::string FileSafeName(const std::string& name)
{
    std::string safe;
    // A pass adds at most one byte, so the result cannot overshoot the limit.
    for (std::size_t i = 0; i < name.size() && safe.size() < kMaxStemNameBytes; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool ascii = byte < 0x80;
        // In UTF-8, an e with an acute accent is C3 A9: C3 gives one '_', and A9, a continuation
        // byte, gives nothing.
        if (ascii && (std::isalnum(byte) != 0 || byte == '-' || byte == '_' || byte == '.'))
            safe += static_cast<char>(byte);
        else if ((byte & 0xC0) != 0x80) // a UTF-8 character's later bytes go with its first
            safe += '_';
    }
    if (safe.empty())
        return "track";
    if (safe.front() == '.')
        safe.front() = '_'; // no hidden file
    return safe;
}

std::vector<Stem> StemsOf(const Beat& pattern, const fs::path& output)
{
    const std::vector<TrackMix> mixes = MixesOf(pattern);
    std::vector<Stem> stems;
    for (int track = 1; track <= TrackCount(pattern); ++track) {
        if (!TrackSounds(pattern, track))
            continue;
        if (WaitsForASound(pattern, track))
            continue; // silent until it is given a sound
        if (TrackGains(mixes, track) == StereoGains{0.0f, 0.0f})
            continue;
        // The number keeps the stems of equally named tracks apart. It is the track's own, so
        // skipped tracks leave gaps: with track 2 silent, 01 is followed by 03.
        const std::string number = (track < 10 ? "0" : "") + std::to_string(track);
        const std::string name = output.stem().string() + "-" + number + "-" + FileSafeName(TrackName(pattern, track));
        stems.push_back({.track = track, .file = output.parent_path() / (name + output.extension().string())});
    }
    return stems;
}

std::string ExportStems(const Beat& pattern, const fs::path& output, int loops, const ExportControl& control)
{
    std::vector<ExportTake> takes{{.output = output}};
    for (const Stem& stem : StemsOf(pattern, output))
        takes.push_back({.output = stem.file, .alone = stem.track});
    // Filled by the render and held here until the commit.
    std::vector<std::unique_ptr<platform::FileReplacement>> files;
    if (std::string failure = RenderExportTakes(pattern, takes, loops, control, files); !failure.empty())
        return failure;
    if (std::string failure; !platform::CommitTogether(files, failure))
        return failure;
    if (control.progressed)
        control.progressed(1.0);
    return {};
}
