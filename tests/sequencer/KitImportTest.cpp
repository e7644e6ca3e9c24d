// Importing a kit archive: real archives land in the kits folder whole; hostile, broken and cancelled ones
// leave no byte behind, inside the kits folder or out of it. The archives are made here with libarchive's
// writer, so each case shows the entries it depends on.
#include "sequencer/KitImport.h"

#include "../FileContents.h"
#include "../FileNameCases.h"
#include "../TempFolder.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;

// Packs archives in memory, imports them into a temporary place and compares the file tree left
// behind. ArchiveOf turns a list of entries into tar bytes, and Gzipped and ClaimingTar make the
// streams it cannot. ImportPlace writes those bytes to a file and runs ImportKit with a kits
// folder of its own, after which Tree and Contents show what reached the disk. A refused or
// cancelled import must leave the tree as it was. The last test changes environment variables
// instead and checks the default kits folder.
enum class Kind { File, Folder, Symlink, Hardlink, Fifo };

// Only the fields a kind needs are set: `data` for a file, `target` for a link. Tests name the
// fields they give, and the rest keep their defaults.
struct Entry {
    std::string path;
    std::string data;
    Kind kind = Kind::File;
    std::string target; // a link's
};

enum class Packing { Tar, Gzip, Xz, GzipPadded }; // padded: zeros after the gzip stream, as some tools leave

// The write callback libarchive calls with each block of output; `data` is the string passed to
// archive_write_open. The result tells how many bytes were taken, so returning the full size means
// there is nothing to send again.
la_ssize_t WriteToString(archive*, void* data, const void* bytes, size_t size)
{
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), size);
    return static_cast<la_ssize_t>(size);
}

// A pax tar archive of `entries`, compressed as asked.
std::string ArchiveOf(const std::vector<Entry>& entries, Packing packing = Packing::Gzip)
{
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    // With Packing::Tar no filter is added, and the tar comes out uncompressed.
    if (packing == Packing::Gzip || packing == Packing::GzipPadded)
        archive_write_add_filter_gzip(writer);
    if (packing == Packing::Xz)
        archive_write_add_filter_xz(writer);
    archive_write_open(writer, &bytes, nullptr, WriteToString, nullptr);
    for (const Entry& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.path.c_str());
        // Folders get 0644 as well, a mode without the search bit. A folder given exactly that
        // mode could not be entered by a user other than root, so reading the imported files also
        // shows that it was not.
        archive_entry_set_perm(header, 0644);
        switch (entry.kind) {
        case Kind::File:
            archive_entry_set_filetype(header, AE_IFREG);
            // The tar header holds the size and goes out before the data, so it must be known
            // here.
            archive_entry_set_size(header, static_cast<la_int64_t>(entry.data.size()));
            break;
        case Kind::Folder: archive_entry_set_filetype(header, AE_IFDIR); break;
        case Kind::Symlink:
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_symlink(header, entry.target.c_str());
            break;
        case Kind::Hardlink:
            // libarchive tells a hard link by its target, not by the file type: the entry still
            // says it is a regular file. A reader that looked at the type alone would take it for
            // one.
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_hardlink(header, entry.target.c_str());
            break;
        case Kind::Fifo: archive_entry_set_filetype(header, AE_IFIFO); break;
        }
        // Result codes fall below zero as they get worse, so a warning passes here and a failed or
        // fatal result does not.
        EXPECT_GE(archive_write_header(writer, header), ARCHIVE_WARN) << archive_error_string(writer);
        if (!entry.data.empty())
            archive_write_data(writer, entry.data.data(), entry.data.size());
        archive_entry_free(header);
    }
    // Closing writes the end of the tar and flushes the compressor, so `bytes` is complete only
    // after this.
    archive_write_close(writer);
    archive_write_free(writer);
    // Added after the compressor has finished, so the zeros lie outside the gzip stream and a
    // reader meets them once the stream has ended. 10240 bytes are twenty tar blocks of 512.
    if (packing == Packing::GzipPadded)
        bytes.append(10240, '\0');
    return bytes;
}

// `bytes` through gzip alone, as a stream that need not be a tar.
std::string Gzipped(const std::string& bytes)
{
    std::string packed;
    archive* writer = archive_write_new();
    // The raw format writes the one entry's data with no header around it, so what gets compressed
    // is exactly `bytes`. That lets a test wrap plain text, or a tar that was altered after it was
    // made.
    archive_write_set_format_raw(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open(writer, &packed, nullptr, WriteToString, nullptr);
    archive_entry* header = archive_entry_new();
    archive_entry_set_filetype(header, AE_IFREG);
    archive_write_header(writer, header);
    archive_write_data(writer, bytes.data(), bytes.size());
    archive_entry_free(header);
    archive_write_close(writer);
    archive_write_free(writer);
    return packed;
}

// A ustar archive whose one entry's header claims `claimed` bytes of which only 64 KiB follow: made whole,
// then its size field rewritten, so a claim of gigabytes costs nothing.
std::string ClaimingTar(const std::string& path, std::uint64_t claimed)
{
    std::string bytes;
    archive* writer = archive_write_new();
    // In ustar the entry's own header is the first 512 bytes, which the fixed offsets below rely
    // on. A pax archive may put an extended header before it.
    archive_write_set_format_ustar(writer);
    archive_write_open(writer, &bytes, nullptr, WriteToString, nullptr);
    archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, path.c_str());
    archive_entry_set_filetype(header, AE_IFREG);
    archive_entry_set_perm(header, 0644);
    // The true size while writing, since libarchive takes no more data than the header declares;
    // the claim is put in afterwards.
    archive_entry_set_size(header, 64 * 1024);
    archive_write_header(writer, header);
    const std::string zeros(64 * 1024, '\0');
    archive_write_data(writer, zeros.data(), zeros.size());
    archive_entry_free(header);
    archive_write_close(writer);
    archive_write_free(writer);

    char field[16];
    // Eleven octal digits hold sizes below 8 GiB. 3 GiB is 3 * 8^10, so it becomes a 3 and ten
    // zeros and just fills the field; a claim of 8 GiB or more would lose its last digit.
    std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(claimed));
    bytes.replace(124, 11, field, 11); // the size, in octal
    bytes.replace(148, 8, 8, ' ');     // the checksum counts its own field as spaces
    // Without a matching checksum the header would be rejected as no tar at all, before its size
    // mattered. Bytes are added as unsigned, and 512 * 255 = 130560 still fits in six octal
    // digits.
    unsigned sum = 0;
    for (int at = 0; at < 512; ++at)
        sum += static_cast<unsigned char>(bytes[at]);
    std::snprintf(field, sizeof field, "%06o", sum);
    bytes.replace(148, 7, field, 7); // six digits and their NUL; the space stays
    return bytes;
}

// The standard fixes the numbers mt19937 gives for a seed, so a test can call this again with the
// same arguments to get the bytes it expects in a file. Noise also hardly compresses, which keeps
// a packed archive about as large as its data.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// The name in here is not what names the imported folder: the "Loose Kit" case uses this same text
// and lands under its archive's name.
const std::string kKitXml = "<?xml version=\"1.0\"?>\n<drumkit_info><name>Tiny</name></drumkit_info>\n";

// The order matters to tests that pick or insert by position: the folder is 0, drumkit.xml 1,
// kick.wav 2 and the snare 3. "layers" has no entry of its own, so the import has to make it for
// the snare. Once unpacked, the kit is five paths: its folder, two files, "layers" and the snare.
std::vector<Entry> TinyKit(const std::string& top = "Tiny/")
{
    return {{.path = top, .kind = Kind::Folder},
            {.path = top + "drumkit.xml", .data = kKitXml},
            {.path = top + "kick.wav", .data = RandomBytes(3000, 1)},
            {.path = top + "layers/snare-soft.flac", .data = RandomBytes(2000, 2)}};
}

// Every path below `folder`, relative to it, folders too.
std::set<std::string> Tree(const fs::path& folder)
{
    std::set<std::string> found;
    // With an error code a folder that does not exist gives an empty set instead of an exception.
    // Links to folders are listed but not followed, so a planted link would show up as an entry.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        found.insert(it->path().lexically_relative(folder).native());
    return found;
}

// A test's own place: the archive beside a data folder whose tamboro/kits does not exist yet.
struct ImportPlace {
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    TempFolder top;
    fs::path archive = top.path / "Tiny.h2drumkit";
    fs::path kits = top.path / "data" / "tamboro" / "kits";

    KitImportResult Import(const std::string& bytes, KitImportOptions options = {})
    {
        Write(archive, bytes);
        // Set over whatever the test passed, so that no import through here can reach the user's
        // own kits folder.
        options.kitsFolder = kits;
        return ImportKit(archive, options);
    }
    // Nothing but the archive: no kit, no temporary folder, no kits folder made for nothing.
    void ExpectNothingWritten() const
    {
        // Tree lists folders too, so an empty "data" left behind would fail this as surely as a
        // stray file.
        EXPECT_EQ(Tree(top.path), std::set<std::string>{archive.filename().native()});
    }
};

TEST(KitImport, AKitLandsInTheKitsFolderWhole)
{
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        Packing packing;
        const char* archiveName;
        const char* folder;
    };
    // The rows differ in packing, in how the names are written and in whether folders have
    // entries, yet each must give the same three files. The last one drops the folder entry, so
    // the kit's folder is known only from the paths of its files.
    const std::vector<Case> cases{
        {"gzip", TinyKit(), Packing::Gzip, "Tiny.h2drumkit", "Tiny"},
        {"plain tar", TinyKit(), Packing::Tar, "Tiny.h2drumkit", "Tiny"},
        {"xz", TinyKit(), Packing::Xz, "Tiny.tar.xz", "Tiny"},
        {"gzip and padding", TinyKit(), Packing::GzipPadded, "Tiny.h2drumkit", "Tiny"},
        {"dot-slash names", TinyKit("./Tiny/"), Packing::Gzip, "Tiny.h2drumkit", "Tiny"},
        // Without a top folder the archive's own name names the kit.
        {"kit at the top", TinyKit("./"), Packing::Gzip, "Loose Kit.tar.gz", "Loose Kit"},
        {"no folder entries", {TinyKit()[1], TinyKit()[2], TinyKit()[3]}, Packing::Tar, "Tiny.h2drumkit", "Tiny"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        ImportPlace place;
        // Changed before Import, which writes the archive under this name; for a kit at the top
        // the name also decides the result, "Loose Kit.tar.gz" giving "Loose Kit".
        place.archive = place.top.path / row.archiveName;
        const KitImportResult result = place.Import(ArchiveOf(row.entries, row.packing));
        ASSERT_EQ(result.outcome, KitImportOutcome::Imported) << result.message;
        EXPECT_EQ(result.kitFolder, place.kits / row.folder);
        EXPECT_EQ(Contents(result.kitFolder / "drumkit.xml"), kKitXml);
        EXPECT_EQ(Contents(result.kitFolder / "kick.wav"), RandomBytes(3000, 1));
        EXPECT_EQ(Contents(result.kitFolder / "layers" / "snare-soft.flac"), RandomBytes(2000, 2));
        EXPECT_EQ(Tree(place.kits), (std::set<std::string>{row.folder, std::string(row.folder) + "/drumkit.xml",
                                                            std::string(row.folder) + "/kick.wav",
                                                            std::string(row.folder) + "/layers",
                                                            std::string(row.folder) + "/layers/snare-soft.flac"}))
            << "the kit and nothing else: no temporary folder is left";
        // Other users must be able to read the kit folder. This would fail if it kept the private
        // 0700 mode that a temporary folder from mkdtemp has.
        EXPECT_EQ(fs::status(result.kitFolder).permissions() & fs::perms::others_read, fs::perms::others_read);
    }
}

// GMRockKit from hydrogen-data, packed as an exported kit is (gzip, its folder at the top): the import
// gives back every file byte for byte.
TEST(KitImport, AnInstalledKitPackedAsAnArchiveComesBackWhole)
{
    const fs::path kit = "/usr/share/hydrogen/data/drumkits/GMRockKit";
    if (!fs::exists(kit / "drumkit.xml"))
        GTEST_SKIP() << "hydrogen-data is not installed";
    std::vector<Entry> entries{{.path = "GMRockKit/", .kind = Kind::Folder}};
    // Takes only the files directly in the kit's folder; anything deeper is not packed.
    for (const fs::directory_entry& file : fs::directory_iterator(kit)) {
        if (file.is_regular_file())
            entries.push_back({.path = "GMRockKit/" + file.path().filename().native(), .data = Contents(file.path())});
    }
    // Guards against a folder that is nearly empty, with which the comparisons below would pass
    // and show little.
    ASSERT_GT(entries.size(), 80u);
    ImportPlace place;
    place.archive = place.top.path / "GMRockKit.h2drumkit";
    const KitImportResult result = place.Import(ArchiveOf(entries));
    ASSERT_EQ(result.outcome, KitImportOutcome::Imported) << result.message;
    EXPECT_EQ(result.kitFolder, place.kits / "GMRockKit");
    for (const Entry& entry : entries) {
        if (entry.kind == Kind::File) {
            EXPECT_EQ(Contents(place.kits / entry.path), entry.data) << entry.path;
        }
    }
    // The counts agree because the one folder entry stands for the kit's folder and each other
    // entry for a file.
    EXPECT_EQ(Tree(place.kits).size(), entries.size());
}

TEST(KitImport, EntriesBesideTheKitFolderAreLeftOut)
{
    ImportPlace place;
    std::vector<Entry> entries = TinyKit();
    // One stray at the top and one in a folder without a drumkit.xml: neither makes a second kit,
    // and neither is a reason to refuse the archive.
    entries.push_back({.path = "README", .data = "read me"});
    entries.push_back({.path = "extras/notes.txt", .data = "notes"});
    const KitImportResult result = place.Import(ArchiveOf(entries));
    ASSERT_EQ(result.outcome, KitImportOutcome::Imported) << result.message;
    EXPECT_EQ(Tree(place.kits).count("Tiny/drumkit.xml"), 1u);
    EXPECT_EQ(Tree(place.kits).size(), 5u) << "only the kit's folder, and no temporary folder";
}

TEST(KitImport, NamesThatAreNotUtf8KeepTheirBytes)
{
    for (const FileNameCase& name : FileNameCases()) {
        SCOPED_TRACE(name.label);
        ImportPlace place;
        // The bytes go into both the folder's name and a file's, so the kit's own name is tested
        // as well as the names below it.
        const std::string folder = "Kit-" + name.bytes;
        const KitImportResult result = place.Import(ArchiveOf({{.path = folder + "/drumkit.xml", .data = kKitXml},
                                                               {.path = folder + "/" + name.bytes + ".wav", .data = "x"}},
                                                              Packing::Tar));
        ASSERT_EQ(result.outcome, KitImportOutcome::Imported) << result.message;
        // Compared as raw bytes through native(), with no conversion that could change or reject
        // them.
        EXPECT_EQ(result.kitFolder.filename().native(), folder);
        EXPECT_EQ(Contents(place.kits / folder / (name.bytes + ".wav")), "x");
    }
}

// Each hostile entry comes after a sound kit's first files, so that something was unpacked already and
// must be taken back; `outside` is where an escape would have written.
TEST(KitImport, HostileArchivesAreRefusedAndWriteNothing)
{
    ImportPlace place; // the place's own paths name where the escapes aim
    // Inside the temporary place, so an escape through it would be seen by ExpectNothingWritten
    // and removed with the rest.
    const std::string absolute = (place.top.path / "absolute-escape").native();
    struct Case {
        const char* label;
        Entry hostile;
        const char* reason;
    };
    // The dot-dot paths climb at most two folders above where they start, and the kits folder is
    // three below the top, so an escape would still land where the tree check sees it. The second
    // hard link points at a file of the kit itself: links are refused whatever their target.
    const std::vector<Case> cases{
        {"dot-dot at the start", {.path = "../escape", .data = "x"}, "its entry \"../escape\" reaches out of its folder through \"..\""},
        {"dot-dot inside", {.path = "Tiny/../../../escape", .data = "x"}, "reaches out of its folder"},
        {"dot-dot folder", {.path = "Tiny/../../up/", .kind = Kind::Folder}, "reaches out of its folder"},
        {"absolute path", {.path = absolute, .data = "x"}, "has an absolute path"},
        {"symbolic link", {.path = "Tiny/link", .kind = Kind::Symlink, .target = place.top.path.native()},
         "its entry \"Tiny/link\" is a symbolic link, and a kit holds only files and folders"},
        {"relative symbolic link", {.path = "Tiny/up", .kind = Kind::Symlink, .target = "../.."}, "is a symbolic link"},
        {"hard link out", {.path = "Tiny/passwd", .kind = Kind::Hardlink, .target = "/etc/passwd"}, "is a hard link"},
        {"hard link in", {.path = "Tiny/again.wav", .kind = Kind::Hardlink, .target = "Tiny/kick.wav"}, "is a hard link"},
        {"named pipe", {.path = "Tiny/pipe", .kind = Kind::Fifo}, "is a named pipe"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        std::vector<Entry> entries = TinyKit();
        // Position 2 lies between drumkit.xml and kick.wav, so the archive is already known to
        // hold a kit when the bad entry comes, and more sound files follow it.
        entries.insert(entries.begin() + 2, row.hostile);
        // A file through the link, as an attack that follows a link would write it.
        entries.push_back({.path = "Tiny/link/escape", .data = "x"});
        const KitImportResult result = place.Import(ArchiveOf(entries));
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        // The message names the archive first and then the reason, so a user can tell which file
        // was refused.
        EXPECT_TRUE(result.message.starts_with("Cannot import " + place.archive.native() + ": ")) << result.message;
        EXPECT_NE(result.message.find(row.reason), std::string::npos) << result.message;
        EXPECT_TRUE(result.kitFolder.empty());
        // All rows share one place, so this also makes sure that the next row starts with no
        // leftovers.
        place.ExpectNothingWritten();
    }
}

TEST(KitImport, AnArchiveThatIsNoKitIsRefused)
{
    const std::string noKit = "it holds no drumkit.xml, at its top or in a top folder, so it is not a kit";
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        std::string reason;
    };
    // A drumkit.xml counts only as a file, and only at the top or one folder down:
    // "Kits/Tiny/drumkit.xml" is one level too deep. The empty row is a valid tar with no entries,
    // which gets its own reason, unlike a file of no bytes.
    const std::vector<Case> cases{
        {"no drumkit.xml", {{.path = "Tiny/kick.wav", .data = "x"}}, noKit},
        {"too deep", {{.path = "Kits/Tiny/drumkit.xml", .data = kKitXml}}, noKit},
        {"a folder of that name", {{.path = "Tiny/drumkit.xml/", .kind = Kind::Folder}}, noKit},
        {"two kits", {{.path = "A/drumkit.xml", .data = kKitXml}, {.path = "B/drumkit.xml", .data = kKitXml}},
         "it holds more than one kit (\"A\" and \"B\")"},
        {"hidden kit folder", TinyKit(".Tiny/"), "hidden"},
        {"empty", {}, "it is empty"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        ImportPlace place;
        const KitImportResult result = place.Import(ArchiveOf(row.entries));
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        EXPECT_NE(result.message.find(row.reason), std::string::npos) << result.message;
        place.ExpectNothingWritten();
    }
}

TEST(KitImport, AFileThatIsNoArchiveOrIsBrokenIsRefused)
{
    // 300,000 bytes of noise stay about that size in gzip, so half of the archive, or a third of
    // the way in, falls inside long.wav, after drumkit.xml has been read.
    const std::string kitArchive = ArchiveOf(
        {{.path = "Tiny/drumkit.xml", .data = kKitXml}, {.path = "Tiny/long.wav", .data = RandomBytes(300'000, 3)}});
    const std::string kitTar = ArchiveOf(
        {{.path = "Tiny/drumkit.xml", .data = kKitXml}, {.path = "Tiny/long.wav", .data = RandomBytes(300'000, 3)}},
        Packing::Tar);
    struct Case {
        const char* label;
        std::string bytes;
        const char* reason;
    };
    // Two reasons are told apart: bytes never recognised as a tar, even where the gzip around them
    // is sound, and a tar that starts well but breaks later.
    const std::vector<Case> cases{
        {"text", "<drumkit_info/>\n", "it is not a kit archive (a tar file, with or without gzip)"},
        {"noise", RandomBytes(20'000, 4), "it is not a kit archive"},
        {"gzipped text", Gzipped(std::string(5000, 'a')), "it is not a kit archive"},
        {"no bytes", "", "it is not a kit archive"},
        {"gzip cut short", kitArchive.substr(0, kitArchive.size() / 2), "it is damaged or cut short"},
        {"tar cut short", kitTar.substr(0, kitTar.size() / 2), "it is damaged or cut short"},
        // Bytes changed in a block that inflates still (noise is stored, not compressed): only the gzip
        // stream's CRC tells.
        {"gzip damaged", [&] {
             std::string bytes = kitArchive;
             // Inverting a byte always changes it, so all 64 bytes are sure to differ from the
             // original.
             for (std::size_t at = bytes.size() / 3; at < bytes.size() / 3 + 64; ++at)
                 bytes[at] = static_cast<char>(~bytes[at]);
             return bytes;
         }(), "it is damaged or cut short"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        ImportPlace place;
        const KitImportResult result = place.Import(row.bytes);
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        EXPECT_TRUE(result.message.starts_with("Cannot import " + place.archive.native() + ": " + row.reason))
            << result.message;
        place.ExpectNothingWritten();
    }
}

// A pipe would block an open or a read until a writer came; a folder or a missing file has nothing to read.
TEST(KitImport, OnlyARegularFileIsRead)
{
    // The kits folder below is never created beforehand, so its absence at the end shows that the
    // import stopped before making it.
    TempFolder top;
    const fs::path pipe = top.path / "pipe.h2drumkit";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(top.path / "folder.h2drumkit");
    const struct {
        fs::path archive;
        const char* reason;
    } cases[]{
        {pipe, "it is not a file"},
        {top.path / "folder.h2drumkit", "it is a folder, not an archive"},
        {top.path / "missing.h2drumkit", "it cannot be opened (No such file or directory)"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reason);
        // Runs on a thread of its own, so an import that blocks fails the test after 20 seconds
        // instead of hanging it. The references it captures stay valid because get() below waits
        // for it within the same round of the loop.
        auto importing = std::async(std::launch::async, [&] { return ImportKit(row.archive, {.kitsFolder = top.path / "kits"}); });
        if (importing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // The blocked thread has to be freed as well, or get() would wait for ever. Opening
            // the pipe for writing lets a blocked open go on, and closing it gives the reader an
            // end of file; O_NONBLOCK keeps this open from blocking in turn if nobody is reading.
            ADD_FAILURE() << "the import waits on the pipe";
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)); // a writer comes and goes: the wait ends
        }
        const KitImportResult result = importing.get();
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        // The whole text is compared here, down to the full stop, where other tests look only for
        // a part of it.
        EXPECT_EQ(result.message, "Cannot import " + row.archive.native() + ": " + row.reason + ".");
        EXPECT_FALSE(fs::exists(top.path / "kits"));
    }
}

TEST(KitImport, AnArchiveThatWouldUnpackTooLargeIsRefused)
{
    {
        SCOPED_TRACE("a header that claims 3 GiB, against the real limit");
        ImportPlace place;
        // Only 64 KiB of the claimed 3 GiB exist, so counting the bytes written would never reach
        // the limit: the size in the header has to be checked. Otherwise the archive would count
        // as cut short, which is another reason than the one expected.
        const KitImportResult result =
            place.Import(Gzipped(ClaimingTar("Tiny/drumkit.xml", std::uint64_t{3} << 30)));
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        EXPECT_NE(result.message.find("it would unpack to more than 2 GiB"), std::string::npos) << result.message;
        place.ExpectNothingWritten();
    }
    // 32 MiB of zeros packed into some 32 KiB: refused under a limit of 10 MiB after two files of it were
    // written, and imported whole under one of 64 MiB, so it is the limit that refuses it.
    std::vector<Entry> bomb{{.path = "Tiny/drumkit.xml", .data = kKitXml}};
    // Eight files of 4 MiB and drumkit.xml make nine entries. Under 10 MiB, two of them fit at 8
    // MiB and the third would bring it to 12.
    for (int file = 0; file < 8; ++file)
        bomb.push_back({.path = "Tiny/zeros" + std::to_string(file) + ".wav", .data = std::string(4 << 20, '\0')});
    const std::string packed = ArchiveOf(bomb);
    // The archive itself is smaller than every byte limit used below, so a refusal can only come
    // from the unpacked size.
    ASSERT_LT(packed.size(), std::size_t{1} << 20);
    {
        SCOPED_TRACE("a real stream that expands past a lowered limit");
        ImportPlace place;
        std::uint64_t read = 0;
        const KitImportResult result =
            place.Import(packed, {.progress = [&](std::uint64_t done, std::uint64_t) { read = done; },
                                  .limits = {.maxBytes = 10 << 20}});
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        EXPECT_NE(result.message.find("it would unpack to more than 10 MiB"), std::string::npos) << result.message;
        // Some of the archive had been read by then, so files were already unpacked and the check
        // below shows that they were taken back.
        EXPECT_GT(read, 0u) << "it was refused midway, not before it began";
        place.ExpectNothingWritten();
    }
    {
        SCOPED_TRACE("the same under a limit it fits");
        ImportPlace place;
        const KitImportResult result = place.Import(packed, {.limits = {.maxBytes = 64 << 20}});
        ASSERT_EQ(result.outcome, KitImportOutcome::Imported) << result.message;
        // The last file has its full 4 MiB, so the import went on to the end of the archive.
        EXPECT_EQ(fs::file_size(result.kitFolder / "zeros7.wav"), std::uintmax_t{4} << 20);
    }
    {
        SCOPED_TRACE("too many entries");
        ImportPlace place;
        // Nine entries against a limit of 5, with the byte limit left at its default, which 32 MiB
        // does not reach.
        const KitImportResult result = place.Import(packed, {.limits = {.maxEntries = 5}});
        EXPECT_EQ(result.outcome, KitImportOutcome::Refused);
        EXPECT_NE(result.message.find("it holds more than 5 entries"), std::string::npos) << result.message;
        place.ExpectNothingWritten();
    }
}

TEST(KitImport, ProgressCountsTheArchivesBytesUpToItsSize)
{
    ImportPlace place;
    std::vector<Entry> entries = TinyKit();
    // Noise, so the archive stays above a megabyte and takes several reads; zeros would shrink to
    // a size that one report could cover.
    entries.push_back({.path = "Tiny/big.wav", .data = RandomBytes(1 << 20, 5)});
    const std::string bytes = ArchiveOf(entries);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const KitImportResult result =
        place.Import(bytes, {.progress = [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); }});
    ASSERT_EQ(result.outcome, KitImportOutcome::Imported) << result.message;
    ASSERT_GT(seen.size(), 4u) << "a megabyte comes in several blocks";
    for (std::size_t at = 0; at < seen.size(); ++at) {
        EXPECT_EQ(seen[at].second, bytes.size());
        EXPECT_LE(seen[at].first, bytes.size());
        if (at > 0) {
            // Strictly greater: no position is reported twice, and none goes back.
            EXPECT_GT(seen[at].first, seen[at - 1].first);
        }
    }
    // The last report reaches the full size, so a progress bar ends full even though the tar's
    // closing blocks hold no file.
    EXPECT_EQ(seen.back().first, bytes.size());
}

TEST(KitImport, ACancelMidwayLeavesNothing)
{
    ImportPlace place;
    // Another kit is there already, so undoing the import must remove its own files only, not the
    // kits folder as a whole.
    fs::create_directories(place.kits / "Other");
    Write(place.kits / "Other" / "drumkit.xml", kKitXml);
    std::vector<Entry> entries = TinyKit();
    // Two megabytes of noise leave plenty to read after the third report, when the cancel comes.
    entries.push_back({.path = "Tiny/big.wav", .data = RandomBytes(2 << 20, 6)});
    std::atomic<bool> cancel{false};
    int reports = 0;
    const KitImportResult result = place.Import(ArchiveOf(entries), {.progress = [&](std::uint64_t, std::uint64_t) {
                                                                         // Set from inside the progress callback, so the
                                                                         // cancel falls at a known point midway and does not
                                                                         // depend on timing.
                                                                         if (++reports == 3)
                                                                             cancel = true;
                                                                     },
                                                                     .cancel = &cancel});
    EXPECT_EQ(result.outcome, KitImportOutcome::Cancelled);
    EXPECT_EQ(result.message, "The import of " + place.archive.native() + " was cancelled.");
    // A fourth report would mean that another block was read after the cancel.
    EXPECT_EQ(reports, 3) << "it stops at the next block";
    EXPECT_EQ(Tree(place.kits), (std::set<std::string>{"Other", "Other/drumkit.xml"}));
}

// The rule for a name already taken: refused, the old kit untouched, even an empty folder of that name.
TEST(KitImport, AKitFolderThatExistsIsNeverReplaced)
{
    ImportPlace place;
    ASSERT_EQ(place.Import(ArchiveOf(TinyKit())).outcome, KitImportOutcome::Imported);
    std::vector<Entry> changed = TinyKit();
    // Entry 1 is drumkit.xml. With a different text, the check below can tell the old kit from a
    // replaced one.
    changed[1].data = "<drumkit_info><name>Changed</name></drumkit_info>";
    const KitImportResult again = place.Import(ArchiveOf(changed));
    EXPECT_EQ(again.outcome, KitImportOutcome::Refused);
    EXPECT_EQ(again.message, "Cannot import " + place.archive.native() + ": a kit folder \"Tiny\" is in " +
                                 place.kits.native() + " already; remove or rename it to import this one.");
    EXPECT_EQ(Contents(place.kits / "Tiny" / "drumkit.xml"), kKitXml);
    EXPECT_EQ(Tree(place.kits).size(), 5u) << "no temporary folder is left";

    fs::remove_all(place.kits / "Tiny");
    // An empty folder is the tricky case: on POSIX a plain rename() of a folder onto an empty one
    // succeeds and replaces it, so the refusal cannot be left to that call failing.
    fs::create_directory(place.kits / "Tiny");
    EXPECT_EQ(place.Import(ArchiveOf(TinyKit())).outcome, KitImportOutcome::Refused);
    EXPECT_EQ(Tree(place.kits), std::set<std::string>{"Tiny"});

    // Two imports of one kit at once: one gets the name, the other is refused, and neither leaves a trace.
    fs::remove_all(place.kits / "Tiny");
    std::vector<Entry> big = TinyKit();
    // A megabyte more makes each import take longer, so the two are more likely to overlap.
    big.push_back({.path = "Tiny/big.wav", .data = RandomBytes(1 << 20, 7)});
    // Written once before either thread starts. The threads call ImportKit directly because
    // ImportPlace::Import would rewrite the archive while the other was reading it.
    Write(place.archive, ArchiveOf(big));
    const auto importing = [&] { return ImportKit(place.archive, {.kitsFolder = place.kits}); };
    auto first = std::async(std::launch::async, importing);
    auto second = std::async(std::launch::async, importing);
    // As a set, it does not matter which import wins, and two equal outcomes would collapse into
    // one element and fail the comparison.
    const std::set<KitImportOutcome> outcomes{first.get().outcome, second.get().outcome};
    EXPECT_EQ(outcomes, (std::set<KitImportOutcome>{KitImportOutcome::Imported, KitImportOutcome::Refused}));
    EXPECT_EQ(Contents(place.kits / "Tiny" / "big.wav"), RandomBytes(1 << 20, 7));
    // The five paths of the small kit and big.wav.
    EXPECT_EQ(Tree(place.kits).size(), 6u) << "one kit, and no temporary folder";
}

// Sets an environment variable for a scope, then puts back what was there.
struct EnvironmentValue {
    std::string name;
    // Empty when the variable was not set at all, which is not the same as set to an empty text;
    // the destructor unsets it in that case.
    std::optional<std::string> before;
    EnvironmentValue(std::string variable, const char* value) : name(std::move(variable))
    {
        // Copied into a string before the change, since setenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name.c_str()))
            before = old;
        // A null value removes the variable, while "" sets it to an empty text; the tests need
        // both.
        value != nullptr ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }
    ~EnvironmentValue() { before ? ::setenv(name.c_str(), before->c_str(), 1) : ::unsetenv(name.c_str()); }
};

TEST(KitImport, TheKitsFolderFollowsTheDataHome)
{
    const EnvironmentValue home("HOME", "/home/drummer");
    // XDG_DATA_HOME counts only when it is an absolute path. Unset, empty or relative, it gives
    // way to .local/share under HOME.
    const struct {
        const char* dataHome;
        fs::path expected;
    } cases[]{
        {"/data/home", "/data/home/tamboro/kits"},
        {nullptr, "/home/drummer/.local/share/tamboro/kits"},
        {"", "/home/drummer/.local/share/tamboro/kits"},
        {"relative/data", "/home/drummer/.local/share/tamboro/kits"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.dataHome != nullptr ? row.dataHome : "unset");
        // Lives for one round of the loop, so each row starts from the environment as it was
        // before the test.
        const EnvironmentValue dataHome("XDG_DATA_HOME", row.dataHome);
        EXPECT_EQ(ImportedKitsFolder(), row.expected);
        // A new KitImportOptions is made while the variable is set, which shows that its default
        // folder follows the environment at that moment.
        EXPECT_EQ(KitImportOptions{}.kitsFolder, row.expected) << "the default an import uses";
    }
    const EnvironmentValue noDataHome("XDG_DATA_HOME", nullptr);
    // Declared after `home`, so it is undone first: it puts /home/drummer back, and `home` then
    // restores the value from before the test.
    const EnvironmentValue noHome("HOME", nullptr);
    // The password database gives the home folder of the account running the test, so the expected
    // path is not tied to one machine.
    const fs::path accountHome = ::getpwuid(::getuid())->pw_dir;
    EXPECT_EQ(ImportedKitsFolder(), accountHome / ".local/share/tamboro/kits") << "with no HOME, the account's";
}

} // namespace
