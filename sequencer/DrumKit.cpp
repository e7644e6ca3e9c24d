/*
 * Turns a kit folder into plain data and works out what a hit of one of its instruments needs.
 * ReadKitBytes loads the XML, ParseKit walks it through KitXml and yields layers that carry only
 * file names, and ReadDrumKit then looks for those files, dropping layers without one and
 * instruments left with no layer. A reason for refusal travels back as the string in a variant.
 * ListKits runs each candidate through ReadDrumKit, while FindKitFolder only checks that a
 * drumkit.xml is there. The velocity, layer, gain, pitch and choke functions at the end work on
 * finished data and touch no files.
 */
#include "DrumKit.h"

#include "PatternShape.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Real kits nest five deep (drumkit_info, instrumentList, instrument, instrumentComponent, layer, and a
// field); far deeper is an attack on the parser's stack, refused before it grows.
constexpr int kMaxDepth = 32;

// A pull reader over the elements of a drumkit.xml that never descends further than kMaxDepth and never
// leaves an element half read: each child found is either read as text, skipped or walked through.
class KitXml {
public:
    explicit KitXml(const QByteArray& bytes) : xml_(bytes) {}

    // The document's root element, or false when there is none (the reader says why).
    bool Root()
    {
        // Passes over whatever precedes the root, such as the XML declaration and comments.
        while (!xml_.atEnd()) {
            if (xml_.readNext() == QXmlStreamReader::StartElement) {
                depth_ = 1;
                return true;
            }
        }
        return false;
    }

    // The next child of the element the reader is in: true with the reader on its start, false at the
    // end of the element (or of the document, or at an error).
    bool NextChild()
    {
        // The child found before must have been read to its end by now. Otherwise its own end tag
        // would be taken for the parent's, and the walk over the parent would stop early.
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!Deeper())
                    return false;
                return true;
            case QXmlStreamReader::EndElement:
                --depth_;
                return false;
            default:
                break;
            }
        }
        return false;
    }

    // The text directly in the element just found, its own children skipped; leaves the reader at its end.
    QString Text()
    {
        QString text;
        // Counts open elements from the one just found, so the loop ends once its own end tag is
        // consumed. For <name>Kick<b>x</b> 1</name> the x arrives at level 2 and is dropped, which
        // leaves "Kick 1".
        int level = 1;
        while (level > 0 && !xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!Deeper())
                    return {};
                ++level;
                break;
            case QXmlStreamReader::EndElement:
                // Both counts fall together, so on a normal return depth_ is back at the parent's
                // depth and NextChild can go on from there.
                --depth_;
                --level;
                break;
            case QXmlStreamReader::Characters:
                if (level == 1)
                    text += xml_.text();
                break;
            default:
                break;
            }
        }
        // If the document breaks off inside the element, the text gathered so far is returned; the
        // error stays in the reader for ParseKit to find.
        return text.trimmed();
    }

    // Passes over the element just found and all it holds.
    void Skip()
    {
        // Walks the same way as Text, so the depth limit holds inside elements nobody reads too.
        int level = 1;
        while (level > 0 && !xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!Deeper())
                    return;
                ++level;
                break;
            case QXmlStreamReader::EndElement:
                --depth_;
                --level;
                break;
            default:
                break;
            }
        }
    }

    // The element's name without its namespace: kits are written with and without one.
    bool Is(const char* name) const { return xml_.name() == QLatin1String(name); }
    QString Name() const { return xml_.name().toString(); }

    // Why the document could not be read, or empty.
    std::string Error() const
    {
        if (!xml_.hasError())
            return {};
        QString why = xml_.errorString();
        // The parser's message may end in a full stop, which would otherwise stand in the middle
        // of the sentence built below.
        while (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return "it is not XML: " + why.toStdString() + " at line " + std::to_string(xml_.lineNumber()) +
               ", column " + std::to_string(xml_.columnNumber());
    }

private:
    bool Deeper()
    {
        // The root counts as 1, so 32 open elements pass and the 33rd is refused. Raising an error
        // makes atEnd() true, which ends the loops of all the callers up to ParseKit without a
        // check in each of them.
        if (++depth_ > kMaxDepth) {
            xml_.raiseError(QStringLiteral("elements nested more than %1 deep").arg(kMaxDepth));
            return false;
        }
        return true;
    }

    QXmlStreamReader xml_;
    // The number of elements open at the reader's position. Root sets it to 1; after that each
    // start tag must go through Deeper and each end tag must lower it, in whichever method meets
    // the tag.
    int depth_ = 0;
};

// A number as a kit writes it; nothing when it is not a finite number.
std::optional<double> Number(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The number in the text, held to low..high, or the fallback when there is none. With a fallback
// of 1 and a range of 0 to 5, "7" gives 5, "-2" gives 0 and "loud" gives 1.
double Held(const QString& text, double fallback, double low, double high)
{
    return std::clamp(Number(text).value_or(fallback), low, high);
}

// Clamps while the value is still a double, so a huge number cannot overflow the conversion to
// int: with a high of 127, "1e12" gives 127. Halves round away from zero, so "60.5" gives 61. The
// fallback is returned without being clamped.
int HeldInteger(const QString& text, int fallback, int low, int high)
{
    const auto value = Number(text);
    if (!value)
        return fallback;
    return static_cast<int>(std::lround(std::clamp(*value, static_cast<double>(low), static_cast<double>(high))));
}

// The words count in any case, the digits only as exactly "1" or "0"; other text, empty included,
// gives the fallback.
bool Flag(const QString& text, bool fallback)
{
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    return fallback;
}

// The older format's pan: a gain for each side, 1 for the side the sound leans to and less for the
// other, so the ratio of the two is how far it leans. Equal gains are the middle; a pair that says
// nothing (both 0, or either below 0) is the middle too.
double PanOfGains(double left, double right)
{
    if (left < 0 || right < 0 || (left == 0 && right == 0))
        return 0;
    // Dividing by the larger gain keeps the divisor above 0 and the result within -1 to 1. Left 1
    // and right 0.5 give 0.5 - 1 = -0.5, halfway left; left 0.25 and right 1 give 1 - 0.25 = 0.75,
    // well to the right.
    return left >= right ? right / left - 1 : 1 - left / right;
}

// A layer as read, its file not yet looked for.
struct LayerRead {
    // The name as the kit writes it; layer.file stays empty until ReadDrumKit joins this name to
    // the kit's folder.
    QString file;
    KitLayer layer;
};

// Expects the reader on the layer's start and consumes the whole element even when it returns
// nothing, so the caller's walk can go on either way.
std::optional<LayerRead> ReadLayer(KitXml& xml)
{
    LayerRead read;
    while (xml.NextChild()) {
        if (xml.Is("filename"))
            read.file = xml.Text();
        else if (xml.Is("min"))
            read.layer.min = Held(xml.Text(), 0, 0, 1);
        else if (xml.Is("max"))
            read.layer.max = Held(xml.Text(), 1, 0, 1);
        else if (xml.Is("gain"))
            read.layer.gain = Held(xml.Text(), 1, 0, kMaxKitGain);
        else if (xml.Is("pitch"))
            read.layer.pitch = Held(xml.Text(), 0, -kMaxKitPitch, kMaxKitPitch);
        else
            xml.Skip();
    }
    // Checked only after the loop because min and max may come in either order. A missing bound
    // keeps its default, so a lone min of 0.8 means 0.8 to 1; equal bounds are kept.
    if (read.file.isEmpty() || read.layer.min > read.layer.max)
        return std::nullopt;
    return read;
}

void ReadLayers(KitXml& xml, std::vector<LayerRead>& layers)
{
    while (xml.NextChild()) {
        // Counts only the layers kept, so rejected ones use up no room. Layers past the limit
        // still have to be skipped, since the reader already stands on their start.
        if (xml.Is("layer") && layers.size() < static_cast<std::size_t>(kMaxKitLayers)) {
            if (auto layer = ReadLayer(xml))
                layers.push_back(std::move(*layer));
        } else {
            xml.Skip();
        }
    }
}

// One instrument as the file has it, its layer files not yet looked for.
struct InstrumentRead {
    KitInstrument instrument;
    // Empty when the file gives no usable id; ReadDrumKit then uses the instrument's place in the
    // list.
    std::optional<int> id;
    // Empty when the file gives no number; ReadDrumKit then derives the note from the id.
    std::optional<int> midiOutNote;
    std::vector<LayerRead> layers;
};

InstrumentRead ReadInstrument(KitXml& xml)
{
    InstrumentRead read;
    KitInstrument& instrument = read.instrument;
    // The pan forms, the direct layers and the bare file name are gathered apart and chosen
    // between after the loop, so the result does not depend on the order of the elements.
    std::optional<double> pan;
    std::optional<double> panLeft;
    std::optional<double> panRight;
    QString bareFile;
    bool componentRead = false;
    std::vector<LayerRead> directLayers;
    while (xml.NextChild()) {
        if (xml.Is("id")) {
            // The range is tested before the conversion, which keeps the value well inside an int
            // and leaves room to add 36 to it later. A negative id counts as none.
            if (const auto id = Number(xml.Text()); id && *id >= 0 && *id <= 1e6)
                read.id = static_cast<int>(std::lround(*id));
        } else if (xml.Is("name")) {
            instrument.name = xml.Text().toStdString();
        } else if (xml.Is("volume")) {
            instrument.volume = Held(xml.Text(), 1, 0, kMaxKitVolume);
        } else if (xml.Is("pan")) {
            pan = Number(xml.Text());
        } else if (xml.Is("pan_L")) {
            panLeft = Number(xml.Text());
        } else if (xml.Is("pan_R")) {
            panRight = Number(xml.Text());
        } else if (xml.Is("gain")) {
            instrument.gain = Held(xml.Text(), 1, 0, kMaxKitGain);
        } else if (xml.Is("pitchOffset")) {
            instrument.pitchOffset = Held(xml.Text(), 0, -kMaxKitPitch, kMaxKitPitch);
        } else if (xml.Is("applyVelocity")) {
            instrument.applyVelocity = Flag(xml.Text(), true);
        } else if (xml.Is("muteGroup")) {
            // Every negative group from -1 down ends as -1, which means no group, and so does text
            // that is not a number.
            instrument.muteGroup = HeldInteger(xml.Text(), -1, -1, 1 << 20);
        } else if (xml.Is("midiOutNote")) {
            // Tests for a number first, so that unreadable text leaves the note unset and open to
            // the default made from the id, instead of becoming note 0.
            if (const QString note = xml.Text(); Number(note))
                read.midiOutNote = HeldInteger(note, 0, 0, kMaxMidiNote);
        } else if (xml.Is("sampleSelectionAlgo")) {
            const QString algorithm = xml.Text();
            // Any algorithm name other than these two, empty text included, selects by velocity.
            instrument.selection = algorithm == QLatin1String("ROUND_ROBIN") ? SampleSelection::RoundRobin
                                   : algorithm == QLatin1String("RANDOM")    ? SampleSelection::Random
                                                                             : SampleSelection::Velocity;
        } else if (xml.Is("instrumentComponent") && !componentRead) {
            // Only the first component plays; the others are other microphones of the same hit.
            componentRead = true;
            // A first component without a usable layer still counts as the one read; the direct
            // layers or the bare file then stand in for it below.
            ReadLayers(xml, read.layers);
        } else if (xml.Is("layer")) {
            if (directLayers.size() < static_cast<std::size_t>(kMaxKitLayers)) {
                if (auto layer = ReadLayer(xml))
                    directLayers.push_back(std::move(*layer));
            } else {
                xml.Skip();
            }
        } else if (xml.Is("filename")) {
            bareFile = xml.Text();
        } else {
            xml.Skip();
        }
    }
    // Component layers come first, then direct layers, then the bare file as a single layer with
    // the defaults: velocities 0 to 1, gain 1, pitch 0.
    if (read.layers.empty())
        read.layers = std::move(directLayers);
    if (read.layers.empty() && !bareFile.isEmpty())
        read.layers.push_back({.file = bareFile, .layer = {}});

    // A readable pan wins over the pair of gains. The pair needs both sides; one gain alone leaves
    // the pan in the middle.
    if (pan)
        instrument.pan = std::clamp(*pan, -1.0, 1.0);
    else if (panLeft && panRight)
        instrument.pan = PanOfGains(*panLeft, *panRight);
    return read;
}

// The header facts and the instruments of a drumkit.xml, or why it is not a kit.
struct KitRead {
    std::string name;
    std::string author;
    std::string license;
    std::vector<InstrumentRead> instruments;
};

std::variant<KitRead, std::string> ParseKit(const QByteArray& bytes)
{
    KitXml xml(bytes);
    KitRead kit;
    // The parser's own error is asked for first, as it says more than the plain message kept for a
    // document that has none.
    if (!xml.Root()) {
        if (auto error = xml.Error(); !error.empty())
            return error;
        return std::string("it holds no XML element");
    }
    if (!xml.Is("drumkit_info"))
        return "its root element is <" + xml.Name().toStdString() + ">, not <drumkit_info>";
    while (xml.NextChild()) {
        if (xml.Is("name")) {
            kit.name = xml.Text().toStdString();
        } else if (xml.Is("author")) {
            kit.author = xml.Text().toStdString();
        } else if (xml.Is("license") || xml.Is("licence")) {
            kit.license = xml.Text().toStdString();
        } else if (xml.Is("instrumentList")) {
            // Uses the same reader as the outer loop: this one ends at the list's end tag, which
            // leaves the reader back among the root's children. A second instrumentList would add
            // to the same instruments under the same limit.
            while (xml.NextChild()) {
                if (xml.Is("instrument") && kit.instruments.size() < static_cast<std::size_t>(kMaxKitInstruments))
                    kit.instruments.push_back(ReadInstrument(xml));
                else
                    xml.Skip();
            }
        } else {
            xml.Skip();
        }
    }
    // NextChild returns false at an error just as at a normal end, so only this check tells a
    // whole kit from one cut short. Whatever was gathered before the error is thrown away.
    if (auto error = xml.Error(); !error.empty())
        return error;
    return kit;
}

// The bytes of a kit's drumkit.xml, or why they cannot be had.
std::variant<QByteArray, std::string> ReadKitBytes(const fs::path& file)
{
    std::error_code error;
    // Lets an oversized file be refused before a buffer is made or a byte is read.
    const auto size = fs::file_size(file, error);
    if (error)
        return "it cannot be read: " + error.message();
    if (size > kMaxKitFileBytes)
        return std::string("it is larger than 16 MiB, too large for a kit");
    // The pointer closes the file on each way out below, and does nothing when the open failed.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(file.c_str(), "rbe"), &std::fclose);
    if (!input)
        return "it cannot be read: " + std::generic_category().message(errno);
    // One byte more than the limit, so a file that grew after its size was taken shows up as a
    // read past the limit. The buffer is left unfilled because it is cut to the bytes read before
    // it is returned.
    QByteArray bytes(static_cast<qsizetype>(kMaxKitFileBytes) + 1, Qt::Uninitialized);
    const std::size_t read = std::fread(bytes.data(), 1, static_cast<std::size_t>(bytes.size()), input.get());
    if (std::ferror(input.get()))
        return "it cannot be read: " + std::generic_category().message(errno);
    if (read > kMaxKitFileBytes)
        return std::string("it is larger than 16 MiB, too large for a kit");
    bytes.resize(static_cast<qsizetype>(read));
    return bytes;
}

// The kit's folder and its drumkit.xml, from either.
std::pair<fs::path, fs::path> KitFiles(fs::path given)
{
    if (given.filename().empty() && given.has_parent_path()) // "kits/GMRockKit/" names the folder
        given = given.parent_path();
    std::error_code error;
    // A folder may itself be called drumkit.xml, so the name alone does not decide that a file was
    // given.
    if (given.filename() == kKitFileName && !fs::is_directory(given, error))
        return {given.parent_path(), given};
    return {given, given / kKitFileName};
}

// Each form carries its verb, so the sentence agrees with the count: "1 layer file is", "3 layer
// files are".
std::string Counted(int count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The layers a kit skipped for want of their files.
int MissingLayers(const DrumKit& kit)
{
    // Adds up layers, not files: one file named by 16 layers and another named by one make 17.
    int layers = 0;
    for (const MissingKitFile& missing : kit.missingFiles)
        layers += missing.layers;
    return layers;
}

} // namespace

std::variant<DrumKit, std::string> ReadDrumKit(const fs::path& given)
{
    const auto [folder, file] = KitFiles(given);
    std::error_code error;
    // The checks run from folder to file to contents, so the message names the first thing that is
    // wrong. The error_code overloads report trouble as false instead of throwing.
    if (!fs::is_directory(folder, error))
        return folder.string() + ": not a kit (" + (fs::exists(folder, error) ? "it is not a folder" : "no such folder") + ")";
    if (!fs::is_regular_file(file, error))
        return folder.string() + ": not a kit (it holds no " + kKitFileName + ")";

    auto bytes = ReadKitBytes(file);
    if (auto* reason = std::get_if<std::string>(&bytes))
        return file.string() + ": not a kit (" + *reason + ")";
    auto parsed = ParseKit(std::get<QByteArray>(bytes));
    if (auto* reason = std::get_if<std::string>(&parsed))
        return file.string() + ": not a kit (" + *reason + ")";
    KitRead& read = std::get<KitRead>(parsed);

    DrumKit kit{.folder = folder,
                .name = read.name.empty() ? folder.filename().string() : read.name,
                .author = std::move(read.author),
                .license = std::move(read.license),
                .instruments = {},
                .missingFiles = {}};
    // Counts every instrument read, including those dropped below, so an id made from it does not
    // shift when sample files are missing.
    int position = 0;
    for (InstrumentRead& instrumentRead : read.instruments) {
        KitInstrument instrument = std::move(instrumentRead.instrument);
        instrument.id = instrumentRead.id.value_or(position);
        // A kit that names no note sends each instrument on its own note from the kick's up.
        instrument.midiOutNote = instrumentRead.midiOutNote.value_or(std::min(36 + instrument.id, kMaxMidiNote));
        ++position;
        for (LayerRead& layer : instrumentRead.layers) {
            const std::string name = layer.file.toStdString();
            layer.layer.file = folder / name; // an absolute name stays as it is
            // A path that cannot be examined, or that names a folder, counts as missing too.
            if (fs::is_regular_file(layer.layer.file, error)) {
                instrument.layers.push_back(std::move(layer.layer));
            } else {
                // Keeps one entry for each name as the kit spells it, in the order first met, and
                // raises its count for each further layer that uses it.
                const auto known = std::find_if(kit.missingFiles.begin(), kit.missingFiles.end(),
                                                [&name](const MissingKitFile& missing) { return missing.name == name; });
                if (known != kit.missingFiles.end())
                    ++known->layers;
                else
                    kit.missingFiles.push_back({.name = name, .layers = 1});
            }
        }
        // Comes after the layers were looked for, so the files of a dropped instrument are still
        // listed as missing.
        if (instrument.layers.empty())
            continue;
        // Needs the check above, since front() requires a layer. A first layer of "kick.wav" gives
        // the name "kick".
        if (instrument.name.empty())
            instrument.name = instrument.layers.front().file.stem().string();
        kit.instruments.push_back(std::move(instrument));
    }
    // The missing files are mentioned only when there are some; a kit whose instruments name no
    // files at all gets the plain reason.
    if (kit.instruments.empty()) {
        std::string why = "no instrument has a sound";
        if (const int missing = MissingLayers(kit); missing > 0)
            why += ": " + Counted(missing, "layer file is", "layer files are") + " missing";
        return file.string() + ": not a kit (" + why + ")";
    }
    return kit;
}

std::string MissingLayersMessage(const DrumKit& kit)
{
    if (kit.missingFiles.empty())
        return {};
    std::string message = "Kit \"" + kit.name + "\": " + Counted(MissingLayers(kit), "layer file is", "layer files are") +
                          " missing and not played: ";
    for (std::size_t i = 0; i < kit.missingFiles.size(); ++i) {
        const MissingKitFile& missing = kit.missingFiles[i];
        message += (i == 0 ? "" : ", ") + missing.name;
        // The count is shown only where several layers share the file, so a name without one
        // stands for a single layer.
        if (missing.layers > 1)
            message += " (" + std::to_string(missing.layers) + " layers)";
    }
    return message;
}

// The pointer leads into the kit's own list, so it holds only while the kit lives and its
// instruments are not added to, removed or moved.
const KitInstrument* FindInstrument(const DrumKit& kit, std::string_view name)
{
    for (const KitInstrument& instrument : kit.instruments) {
        if (instrument.name == name)
            return &instrument;
    }
    return nullptr;
}

std::vector<fs::path> KitSearchFolders()
{
    std::vector<fs::path> folders;
    const char* home = std::getenv("HOME");
    // An empty or relative HOME is treated like an unset one, so the list never depends on the
    // current folder.
    const bool hasHome = home != nullptr && *home == '/';
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        data = xdg;
    else if (hasHome)
        data = fs::path(home) / ".local/share";
    // Empty when neither variable gives an absolute path; then only the system's folder is listed.
    if (!data.empty()) {
        folders.push_back(data / "tamboro/kits");
        folders.push_back(data / "hydrogen/drumkits");
    }
    if (hasHome)
        folders.push_back(fs::path(home) / ".hydrogen/data/drumkits");
    folders.emplace_back("/usr/share/hydrogen/data/drumkits");
    return folders;
}

std::vector<KitSummary> ListKits(const std::vector<fs::path>& searchFolders)
{
    std::vector<KitSummary> kits;
    for (const fs::path& searched : searchFolders) {
        // Starts fresh for each folder searched, so one that is missing or unreadable adds nothing
        // and the next is still searched.
        std::error_code error;
        std::vector<fs::path> folders;
        for (fs::directory_iterator it(searched, error), end; !error && it != end; it.increment(error))
            folders.push_back(it->path());
        // A directory gives its entries in no set order; sorting by path makes the listing the
        // same each time, also among kits of equal name.
        std::sort(folders.begin(), folders.end());
        for (const fs::path& folder : folders) {
            // A cheap test that spares a full read, and with it an error text, for entries that
            // are not kits, plain files among them.
            if (!fs::is_regular_file(folder / kKitFileName, error))
                continue;
            auto read = ReadDrumKit(folder);
            if (auto* kit = std::get_if<DrumKit>(&read)) {
                kits.push_back({.name = kit->name,
                                .instrumentCount = static_cast<int>(kit->instruments.size()),
                                .author = kit->author,
                                .license = kit->license,
                                .folder = folder});
            }
        }
    }
    // The stable sort keeps kits of equal name in search order. Comparing as QString sets case
    // aside for letters beyond ASCII as well.
    std::stable_sort(kits.begin(), kits.end(), [](const KitSummary& a, const KitSummary& b) {
        return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
    });
    return kits;
}

fs::path FindKitFolder(const std::string& kit, const fs::path& baseFolder, const std::vector<fs::path>& searchFolders)
{
    if (kit.empty())
        return {};
    std::error_code error;
    const fs::path named(kit);
    const auto holdsKit = [&error](const fs::path& folder) { return fs::is_regular_file(folder / kKitFileName, error); };
    // An absolute path is final: if no kit is there, nothing else is searched.
    if (named.is_absolute())
        return holdsKit(named) ? named : fs::path();
    // Tried for bare names and relative paths alike, so a kit next to the pattern comes before one
    // of the same name in the search folders.
    const fs::path beside = baseFolder / named;
    if (holdsKit(beside))
        return beside;
    // Only a bare name is a kit's name; a path is where the pattern says the kit is.
    if (kit.find('/') != std::string::npos || kit == "." || kit == "..")
        return {};
    for (const fs::path& folder : searchFolders) {
        if (holdsKit(folder / named))
            return folder / named;
    }
    return {};
}

double VelocityFraction(int velocity, Accent accent)
{
    if (accent == Accent::Yes)
        return 1;
    // Velocity 0 and below count as 1, so the fraction never reaches 0: 0 gives 1/127, 64 gives
    // about 0.504 and 200 gives 1.
    return std::clamp(velocity, 1, 127) / 127.0;
}

int ChooseLayer(const KitInstrument& instrument, double fraction, std::uint32_t turn, double draw)
{
    // The span is spelled out because the template cannot deduce its layer type from a vector.
    return ChooseLayerOf(std::span<const KitLayer>(instrument.layers), instrument.selection, fraction, turn, draw);
}

double HitGain(const KitInstrument& instrument, const KitLayer& layer, double velocityGain)
{
    // With a layer gain of 0.8, an instrument gain of 1.5 and a velocity gain of 0.5 this is 0.6,
    // or 1.2 when the instrument does not apply velocity.
    return layer.gain * instrument.gain * (instrument.applyVelocity ? velocityGain : 1.0);
}

double HitSemitones(const KitInstrument& instrument, const KitLayer& layer)
{
    return layer.pitch + instrument.pitchOffset;
}

std::vector<int> KitChokeGroups(const DrumKit& kit, std::span<const int> usedGroups)
{
    std::vector<int> groups(kit.instruments.size(), 0);
    // One entry more than there are groups, so a group's number is its index; entry 0 stands for
    // no group and is not looked at. Used numbers outside the range are passed over.
    std::vector<bool> taken(kMaxChokeGroup + 1, false);
    for (const int group : usedGroups) {
        if (group >= 1 && group <= kMaxChokeGroup)
            taken[static_cast<std::size_t>(group)] = true;
    }
    std::vector<std::pair<int, int>> given; // the kit's muteGroup, the choke group it got
    int next = 1;
    for (std::size_t i = 0; i < kit.instruments.size(); ++i) {
        const int muteGroup = kit.instruments[i].muteGroup;
        if (muteGroup < 0)
            continue;
        const auto found = std::find_if(given.begin(), given.end(), [muteGroup](const auto& g) { return g.first == muteGroup; });
        // This also covers a muteGroup that got 0 because the groups had run out: its later
        // instruments get 0 as well.
        if (found != given.end()) {
            groups[i] = found->second;
            continue;
        }
        // The search only moves upward, so no group is given twice. With groups 1 and 3 used and
        // at least 4 to be had, the muteGroups 5, -1, 5, 2 become 2, 0, 2, 4. The bound is tested
        // before the lookup, which keeps the index inside taken.
        while (next <= kMaxChokeGroup && taken[static_cast<std::size_t>(next)])
            ++next;
        const int group = next <= kMaxChokeGroup ? next++ : 0;
        given.emplace_back(muteGroup, group);
        groups[i] = group;
    }
    return groups;
}
