#include "PatternFile.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kFormatTag = "tamboro-pattern";
constexpr int kVersion = 1;

std::string ErrorText(const QString& text)
{
    return text.toStdString();
}

// A JSON number that is an integer in the signed 32-bit range.
bool ReadInteger(const QJsonValue& value, std::int32_t& result)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return false;
    result = static_cast<std::int32_t>(number);
    return true;
}

std::string ReadTrack(const QJsonValue& value, int track, const fs::path& folder, Pattern::Track& result)
{
    const std::string where = "track " + std::to_string(track) + ": ";
    if (!value.isObject())
        return where + "not an object with a file and steps";
    const QJsonObject object = value.toObject();
    if (!object.value("file").isString())
        return where + "file must be a text";
    if (!object.value("steps").isString())
        return where + "steps must be 16 characters of x and .";
    const QString steps = object.value("steps").toString();
    if (steps.size() != kStepsPerRow)
        return where + "steps must be 16 characters of x and .";
    for (int step = 0; step < kStepsPerRow; ++step) {
        if (steps[step] != u'x' && steps[step] != u'.')
            return where + "steps must be 16 characters of x and .";
        result.steps[static_cast<std::size_t>(step)] = steps[step] == u'x';
    }
    const std::string file = object.value("file").toString().toStdString();
    if (file.find('\0') != std::string::npos)
        return where + "file must name a file";
    const fs::path path(file);
    result.file = file.empty() || path.is_absolute() ? file : (folder / path).lexically_normal().string();
    return {};
}

// The path to write for a sound: relative to the pattern's folder when inside it.
std::string PathToWrite(const std::string& file, const fs::path& folder, const fs::path& workingFolder)
{
    if (file.empty())
        return file;
    fs::path path(file);
    if (path.is_relative())
        path = workingFolder / path;
    path = path.lexically_normal();
    const fs::path relative = path.lexically_relative(folder.lexically_normal());
    if (!relative.empty() && *relative.begin() != "..")
        return relative.string();
    return path.string();
}

} // namespace

std::variant<Pattern, std::string> ReadPattern(const fs::path& file)
{
    std::error_code error;
    if (fs::is_directory(file, error))
        return std::string("it is a folder, not a file");
    const auto size = fs::file_size(file, error);
    if (error)
        return std::string(error == std::errc::no_such_file_or_directory ? "no such file" : "it cannot be read");
    if (size > kMaxPatternFileBytes)
        return std::string("it is larger than 1 MiB, too large for a pattern");
    QFile input(QString::fromStdString(file.string()));
    if (!input.open(QIODevice::ReadOnly))
        return ErrorText(input.errorString());
    const QByteArray bytes = input.read(static_cast<qint64>(kMaxPatternFileBytes) + 1);
    if (bytes.size() > static_cast<qsizetype>(kMaxPatternFileBytes))
        return std::string("it is larger than 1 MiB, too large for a pattern");

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (document.isNull() || !document.isObject())
        return std::string("not a Tamboro pattern (it is not JSON)");
    const QJsonObject root = document.object();
    if (root.value("format").toString() != kFormatTag)
        return std::string("not a Tamboro pattern");
    std::int32_t version = 0;
    if (!ReadInteger(root.value("version"), version) || version < 1)
        return std::string("version must be a whole number from 1");
    if (version > kVersion)
        return "version " + std::to_string(version) + " is newer than this program reads";

    Pattern pattern;
    if (!ReadInteger(root.value("tempo"), pattern.tempo))
        return std::string("tempo must be a whole number");
    if (!ReadInteger(root.value("length"), pattern.length))
        return std::string("length must be a whole number");
    const QString resolution = root.value("resolution").toString();
    pattern.resolution = -1;
    for (int i = 0; i < kResolutionCount; ++i) {
        if (resolution == QLatin1String(kResolutions[i].name))
            pattern.resolution = i;
    }
    if (pattern.resolution < 0)
        return std::string("resolution must be one of 1/32, 1/16, 1/8, 1/4");
    const QJsonValue tracks = root.value("tracks");
    if (!tracks.isArray() || tracks.toArray().size() != kTrackCount)
        return std::string("tracks must hold exactly four tracks");
    const fs::path folder = file.parent_path().empty() ? fs::current_path(error) : fs::absolute(file.parent_path(), error);
    for (int track = 1; track <= kTrackCount; ++track) {
        if (auto problem = ReadTrack(tracks.toArray().at(track - 1), track, folder,
                                     pattern.tracks[static_cast<std::size_t>(track - 1)]);
            !problem.empty())
            return problem;
    }
    return pattern;
}

std::string WritePattern(const Pattern& pattern, const fs::path& file, const fs::path& workingFolder)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    const fs::path folder = absolute.parent_path();
    QJsonArray tracks;
    for (const Pattern::Track& track : pattern.tracks) {
        QString steps;
        for (const bool checked : track.steps)
            steps += checked ? u'x' : u'.';
        tracks.append(QJsonObject{
            {"file", QString::fromStdString(PathToWrite(track.file, folder, workingFolder))},
            {"steps", steps},
        });
    }
    const int resolution = pattern.resolution >= 0 && pattern.resolution < kResolutionCount
                               ? pattern.resolution
                               : 1;
    const QJsonObject root{
        {"format", kFormatTag},
        {"version", kVersion},
        {"tempo", pattern.tempo},
        {"length", pattern.length},
        {"resolution", kResolutions[resolution].name},
        {"tracks", tracks},
    };
    // QSaveFile writes a temporary file beside the target, flushes it to disk and renames it over the
    // old one on commit; until then, and on any failure, the old file stays as it was.
    QSaveFile output(QString::fromStdString(absolute.string()));
    if (!output.open(QIODevice::WriteOnly))
        return ErrorText(output.errorString());
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (output.write(bytes) != bytes.size()) {
        const std::string reason = ErrorText(output.errorString());
        output.cancelWriting();
        return reason;
    }
    if (!output.commit())
        return ErrorText(output.errorString());
    return {};
}
