#include "KitImport.h"

#include "platform/FileNames.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr const char* kKitFile = "drumkit.xml";

// A file descriptor, closed when it goes.
struct Descriptor {
    int fd = -1;

    explicit Descriptor(int opened = -1) : fd(opened) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
};

// Why an import stopped: refused with a reason, or cancelled.
struct Stop {
    KitImportOutcome outcome = KitImportOutcome::Refused;
    std::string reason;
};

Stop Refuse(std::string reason)
{
    return Stop{.reason = std::move(reason)};
}

std::string Quoted(std::string_view bytes)
{
    return "\"" + platform::ShownName(bytes) + "\"";
}

std::string Shown(const fs::path& path)
{
    return platform::ShownName(path.native());
}

std::string SystemError(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// The limit as a person reads it: "2 GiB", "16 MiB", or bytes when it is no round number of either.
std::string ShownBytes(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (bytes >= kGiB && bytes % kGiB == 0)
        return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The folders `folder` needs made, outermost first, made; or the error that stopped it. What was made is
// in `made` either way, so that a failed import takes it back.
std::optional<std::string> MakeFolders(const fs::path& folder, std::vector<fs::path>& made)
{
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0)
            break;
        missing.push_back(at);
        if (at == at.parent_path())
            break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), 0755) != 0 && errno != EEXIST)
            return SystemError(errno);
        made.push_back(*at);
    }
    return std::nullopt;
}

// An entry's path as its components, "." and empty ones dropped; or why it may not be unpacked.
std::optional<std::string> SplitEntryPath(std::string_view path, std::vector<std::string>& components)
{
    if (path.starts_with('/'))
        return "its entry " + Quoted(path) + " has an absolute path";
    components.clear();
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (component == "..")
            return "its entry " + Quoted(path) + " reaches out of its folder through \"..\"";
        if (!component.empty() && component != ".")
            components.emplace_back(component);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return std::nullopt;
}

// What an entry that is neither a file nor a folder is, in a person's words.
std::string KindOf(archive_entry* entry)
{
    if (archive_entry_hardlink(entry) != nullptr)
        return "a hard link";
    switch (archive_entry_filetype(entry)) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a named pipe";
    case AE_IFSOCK: return "a socket";
    default: return "of an unknown type";
    }
}

// The kit's name when its drumkit.xml lies at the archive's top: the archive's file name without the
// extensions an archive of a kit has.
std::string NameFromArchive(const fs::path& archive)
{
    std::string name = archive.filename().native();
    for (const char* extension : {".h2drumkit", ".tgz", ".tbz2", ".txz", ".gz", ".bz2", ".xz", ".zst", ".tar"}) {
        const std::string lowered = platform::LowercaseExtension(fs::path(name));
        if (lowered == extension)
            name.resize(name.size() - lowered.size());
    }
    return name;
}

// The gzip stream's own check, which libarchive leaves undone: each member's CRC and length, verified by
// zlib on the same bytes libarchive inflates. A damaged block that still inflates would otherwise unpack
// into a kit of corrupt sounds.
class GzipCheck {
public:
    GzipCheck() = default;
    ~GzipCheck()
    {
        if (active_)
            inflateEnd(&stream_);
    }
    GzipCheck(const GzipCheck&) = delete;
    GzipCheck& operator=(const GzipCheck&) = delete;

    // Feeds the archive's bytes in order; the first ones decide whether it is gzip at all. False once the
    // stream is found damaged; `problem` says how.
    bool Feed(const unsigned char* bytes, std::size_t size)
    {
        if (size == 0 || !problem.empty() || finished_)
            return problem.empty();
        if (!started_) {
            started_ = true;
            if (size < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b)
                return true;
            active_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
            inMember_ = active_;
        }
        if (!active_)
            return true;
        stream_.next_in = const_cast<unsigned char*>(bytes);
        stream_.avail_in = static_cast<uInt>(size);
        while (stream_.avail_in > 0) {
            if (!inMember_) {
                // Another member follows, or the trailing bytes some tools pad with, which gzip ignores too.
                if (stream_.next_in[0] != 0x1f) {
                    finished_ = true;
                    return true;
                }
                inflateReset(&stream_);
                inMember_ = true;
            }
            stream_.next_out = scratch_.data();
            stream_.avail_out = static_cast<uInt>(scratch_.size());
            const uInt before = stream_.avail_in;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t out = scratch_.size() - stream_.avail_out;
            inflated += out;
            if (result == Z_STREAM_END) {
                inMember_ = false;
            } else if (result == Z_BUF_ERROR && out == 0 && stream_.avail_in == before) {
                break; // no progress is possible on these bytes; the next block goes on
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                problem = stream_.msg != nullptr ? stream_.msg : "gzip data damaged";
                return false;
            }
        }
        return true;
    }

    // Whether more bytes could change the verdict: a gzip stream not yet ended, or not yet known to be.
    bool Open() const { return active_ && !finished_ && problem.empty(); }

    // Whether the last member ended whole; sets `problem` when not.
    bool Whole()
    {
        if (problem.empty() && active_ && inMember_)
            problem = "the gzip stream ends before its last member does";
        return problem.empty();
    }

    std::string problem;
    std::uint64_t inflated = 0; // bytes out of the members so far

private:
    z_stream stream_{};
    std::vector<unsigned char> scratch_ = std::vector<unsigned char>(kBlockBytes);
    bool started_ = false;
    bool active_ = false;
    bool inMember_ = false;
    bool finished_ = false;
};

// libarchive reads the archive through this: a plain file, whose bytes read are counted for the progress,
// checked when gzip, and whose reads stop once a cancel is asked for.
struct Source {
    int fd = -1;
    const std::atomic<bool>* cancel = nullptr;
    std::vector<char> buffer = std::vector<char>(kBlockBytes);
    std::uint64_t bytesRead = 0;
    bool cancelled = false;
    GzipCheck gzip;

    bool Cancelling()
    {
        cancelled = cancelled || (cancel != nullptr && cancel->load(std::memory_order_relaxed));
        return cancelled;
    }

    // The next block of the file; 0 at its end, -1 on an error, with errno set.
    ssize_t Read()
    {
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                bytesRead += static_cast<std::uint64_t>(got);
                if (!gzip.Feed(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got))) {
                    errno = EILSEQ;
                    return -1;
                }
            }
            return got;
        }
    }
};

la_ssize_t ReadSource(archive* reader, void* data, const void** block)
{
    Source& source = *static_cast<Source*>(data);
    if (source.Cancelling()) {
        archive_set_error(reader, ECANCELED, "cancelled");
        return -1;
    }
    const ssize_t got = source.Read();
    if (got < 0) {
        const std::string problem = source.gzip.problem.empty() ? SystemError(errno) : source.gzip.problem;
        archive_set_error(reader, errno, "%s", problem.c_str());
        return -1;
    }
    *block = source.buffer.data();
    return got;
}

struct ArchiveReader {
    archive* handle = archive_read_new();

    ArchiveReader() = default;
    ~ArchiveReader() { archive_read_free(handle); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// One import: the archive read entry by entry into the temporary folder, then the kit moved into place.
class Import {
public:
    Import(const fs::path& archive, const KitImportOptions& options, int file, std::uint64_t size)
        : archive_(archive), options_(options), size_(size)
    {
        source_.fd = file;
        source_.cancel = options.cancel;
    }

    // Unpacks into the empty temporary folder open as `top`, and finds the kit in it.
    std::optional<Stop> Unpack(int top);
    // Moves the kit found out of `temporary` into the kits folder; sets `kitFolder`.
    std::optional<Stop> Install(const fs::path& temporary, const fs::path& kitsFolder);

    fs::path kitFolder;
    bool movedWhole = false; // the temporary folder itself became the kit

private:
    std::optional<Stop> Failed(archive* reader, std::string_view doing);
    std::optional<Stop> WriteFile(archive* reader, int folder, const std::vector<std::string>& components,
                                  std::string_view path);
    std::optional<Stop> Cancelled();
    void Report();

    const fs::path& archive_;
    const KitImportOptions& options_;
    const std::uint64_t size_;
    Source source_;
    std::uint64_t reported_ = 0;
    std::uint64_t entries_ = 0;
    std::uint64_t headerBytes_ = 0;
    std::uint64_t writtenBytes_ = 0;
    bool kitAtTop_ = false;
    std::set<std::string> topFoldersWithKit_;
    std::vector<char> block_ = std::vector<char>(kBlockBytes);
};

void Import::Report()
{
    if (options_.progress && source_.bytesRead != reported_) {
        reported_ = source_.bytesRead;
        options_.progress(reported_, size_);
    }
}

std::optional<Stop> Import::Cancelled()
{
    if (!source_.Cancelling())
        return std::nullopt;
    return Stop{.outcome = KitImportOutcome::Cancelled};
}

// What libarchive's failure means for the import: a cancel seen in the reads, a file in no format it
// knows, or a damaged archive.
std::optional<Stop> Import::Failed(archive* reader, std::string_view doing)
{
    if (auto stop = Cancelled())
        return stop;
    const char* said = archive_error_string(reader);
    // libarchive tells a failed read as its own kind of failure; the gzip check's finding is the cause.
    const std::string detail = !source_.gzip.problem.empty() ? source_.gzip.problem
                               : said != nullptr             ? said
                                                             : "no reason given";
    if (entries_ == 0 && archive_format(reader) == 0)
        return Refuse("it is not a kit archive (a tar file, with or without gzip): " + detail);
    return Refuse("it is damaged or cut short (" + detail + " " + std::string(doing) + ")");
}

// Opens, making it where missing, the folder `components` name below `top`. No link can be in the way:
// none is ever unpacked, and none is followed.
Descriptor OpenFolder(int top, const std::vector<std::string>& components, std::size_t count)
{
    Descriptor folder(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    for (std::size_t index = 0; index < count && folder.fd >= 0; ++index) {
        const char* name = components[index].c_str();
        if (::mkdirat(folder.fd, name, 0755) != 0 && errno != EEXIST)
            return Descriptor();
        folder = Descriptor(::openat(folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

std::optional<Stop> Import::WriteFile(archive* reader, int top, const std::vector<std::string>& components,
                                      std::string_view path)
{
    const auto cannotWrite = [&](int error) {
        return Refuse("its entry " + Quoted(path) + " cannot be written into " + Shown(options_.kitsFolder) + " (" +
                      SystemError(error) + ")");
    };
    const Descriptor folder = OpenFolder(top, components, components.size() - 1);
    if (folder.fd < 0)
        return cannotWrite(errno);
    // A name that comes twice is written twice, as tar itself does: the later one is kept.
    const Descriptor file(::openat(folder.fd, components.back().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0)
        return cannotWrite(errno);
    for (;;) {
        if (auto stop = Cancelled())
            return stop;
        const la_ssize_t got = archive_read_data(reader, block_.data(), block_.size());
        if (got < 0)
            return Failed(reader, "in " + Quoted(path));
        if (got == 0)
            return std::nullopt;
        // The headers' sizes were counted already; this counts what really comes, for a size that lied.
        if (static_cast<std::uint64_t>(got) > options_.limits.maxBytes - writtenBytes_)
            return Refuse("it would unpack to more than " + ShownBytes(options_.limits.maxBytes));
        writtenBytes_ += static_cast<std::uint64_t>(got);
        for (la_ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(file.fd, block_.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                return cannotWrite(errno);
            done += wrote;
        }
        Report();
    }
}

std::optional<Stop> Import::Unpack(int top)
{
    ArchiveReader reader;
    archive* handle = reader.handle;
    if (handle == nullptr)
        return Refuse("the archive reader could not be made");
    // Tar only, and the compressions libarchive decodes itself. One it was built without it would hand to
    // an outside program, which says so with a warning: that one is left out, tried on a reader of its own.
    archive_read_support_format_tar(handle);
    for (auto* filter : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                         archive_read_support_filter_xz, archive_read_support_filter_zstd}) {
        const ArchiveReader probe;
        if (probe.handle != nullptr && filter(probe.handle) == ARCHIVE_OK)
            filter(handle);
    }
    if (archive_read_open(handle, &source_, nullptr, ReadSource, nullptr) != ARCHIVE_OK)
        return Failed(handle, "at its start");

    std::vector<std::string> components;
    for (;;) {
        if (auto stop = Cancelled())
            return stop;
        archive_entry* entry = nullptr;
        const int read = archive_read_next_header(handle, &entry);
        if (read == ARCHIVE_EOF)
            break;
        // A warning (a name not in the locale's encoding, say) leaves the entry whole: its bytes are kept.
        if (read < ARCHIVE_WARN)
            return Failed(handle, entries_ == 0 ? "at its start" : "after " + std::to_string(entries_) + " entries");
        if (++entries_ > options_.limits.maxEntries)
            return Refuse("it holds more than " + std::to_string(options_.limits.maxEntries) + " entries");
        const char* pathBytes = archive_entry_pathname(entry);
        const std::string_view path = pathBytes != nullptr ? pathBytes : "";
        if (path.empty())
            return Refuse("it holds an entry with no name");
        if (auto reason = SplitEntryPath(path, components))
            return Refuse(*reason);
        const mode_t type = archive_entry_filetype(entry);
        const bool link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
        if (link || (type != AE_IFREG && type != AE_IFDIR))
            return Refuse("its entry " + Quoted(path) + " is " + KindOf(entry) +
                          ", and a kit holds only files and folders");
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (size > options_.limits.maxBytes - headerBytes_)
                return Refuse("it would unpack to more than " + ShownBytes(options_.limits.maxBytes));
            headerBytes_ += size;
        }
        if (components.empty()) {
            if (type == AE_IFDIR)
                continue; // the archive's own top, "./"
            return Refuse("it holds a file with no name, " + Quoted(path));
        }
        if (type == AE_IFDIR) {
            if (OpenFolder(top, components, components.size()).fd < 0)
                return Refuse("its entry " + Quoted(path) + " cannot be written into " + Shown(options_.kitsFolder) +
                              " (" + SystemError(errno) + ")");
        } else {
            if (auto stop = WriteFile(handle, top, components, path))
                return stop;
            if (components.size() == 1 && components[0] == kKitFile)
                kitAtTop_ = true;
            else if (components.size() == 2 && components[1] == kKitFile)
                topFoldersWithKit_.insert(components[0]);
        }
        Report();
    }
    // The tar ends before its compressed stream does: the rest is read for the gzip check, as far as a
    // little padding could reach and no further, since what follows the end unpacks to nothing.
    const std::uint64_t inflatedAtEnd = source_.gzip.inflated;
    while (source_.gzip.Open()) {
        if (auto stop = Cancelled())
            return stop;
        if (source_.gzip.inflated - inflatedAtEnd > kBlockBytes * 16)
            return Refuse("it is damaged (its compressed stream goes on past the archive's end)");
        const ssize_t got = source_.Read();
        if (got < 0 && source_.gzip.problem.empty())
            return Refuse("it cannot be read (" + SystemError(errno) + ")");
        if (got <= 0)
            break;
        Report();
    }
    if (!source_.gzip.Whole())
        return Refuse("it is damaged or cut short (" + source_.gzip.problem + ")");
    if (entries_ == 0)
        return Refuse("it is empty");
    if (!kitAtTop_ && topFoldersWithKit_.empty())
        return Refuse("it holds no drumkit.xml, at its top or in a top folder, so it is not a kit");
    if (!kitAtTop_ && topFoldersWithKit_.size() > 1)
        return Refuse("it holds more than one kit (" + Quoted(*topFoldersWithKit_.begin()) + " and " +
                      Quoted(*std::next(topFoldersWithKit_.begin())) + ")");
    Report();
    return std::nullopt;
}

// Renames `from` to `to` unless something of that name exists, which it leaves alone; errno tells why not.
bool RenameWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: claim the name with a folder of our own, which rename may replace.
    if (::mkdir(to.c_str(), 0755) != 0)
        return false;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    const int error = errno;
    ::rmdir(to.c_str());
    errno = error;
    return false;
}

std::optional<Stop> Import::Install(const fs::path& temporary, const fs::path& kitsFolder)
{
    const std::string name = kitAtTop_ ? NameFromArchive(archive_) : *topFoldersWithKit_.begin();
    // A hidden kit would not be listed, and hidden names are the temporary folders'.
    if (kitAtTop_ && (name.empty() || name.starts_with('.')))
        return Refuse("its drumkit.xml lies at its top, and its file name gives the kit no folder name that "
                      "is not hidden; rename the archive (\"Kit.h2drumkit\", say)");
    if (name.starts_with('.'))
        return Refuse("its kit folder " + Quoted(name) + " is hidden");
    const fs::path from = kitAtTop_ ? temporary : temporary / name;
    const fs::path to = kitsFolder / name;
    if (auto stop = Cancelled())
        return stop;
    // The temporary folder was made private; the kit is read like any other.
    ::chmod(from.c_str(), 0755);
    if (!RenameWithoutReplacing(from, to)) {
        if (errno == EEXIST || errno == ENOTEMPTY)
            return Refuse("a kit folder " + Quoted(name) + " is in " + Shown(kitsFolder) +
                          " already; remove or rename it to import this one");
        return Refuse("the kit cannot be moved to " + Shown(to) + " (" + SystemError(errno) + ")");
    }
    kitFolder = to;
    movedWhole = kitAtTop_;
    return std::nullopt;
}

} // namespace

fs::path ImportedKitsFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return fs::path(data) / "tamboro" / "kits";
    fs::path home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
        home = variable;
    } else {
        // No usable HOME (a service's environment, say): the account's own home.
        passwd account{};
        passwd* found = nullptr;
        std::vector<char> buffer(16 * 1024);
        if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            home = found->pw_dir;
    }
    return home / ".local" / "share" / "tamboro" / "kits";
}

KitImportResult ImportKit(const fs::path& archive, const KitImportOptions& options)
{
    const auto stopped = [&](const Stop& stop) {
        if (stop.outcome == KitImportOutcome::Cancelled)
            return KitImportResult{.outcome = stop.outcome, .message = "The import of " + Shown(archive) + " was cancelled."};
        return KitImportResult{.outcome = stop.outcome, .message = "Cannot import " + Shown(archive) + ": " + stop.reason + "."};
    };

    // Not blocking on the open: a named pipe would wait for a writer that never comes.
    Descriptor file(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0)
        return stopped(Refuse("it cannot be opened (" + SystemError(errno) + ")"));
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        return stopped(Refuse("it cannot be read (" + SystemError(errno) + ")"));
    if (!S_ISREG(status.st_mode))
        return stopped(Refuse(S_ISDIR(status.st_mode) ? "it is a folder, not an archive" : "it is not a file"));
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

    std::error_code error;
    const fs::path kitsFolder = fs::absolute(options.kitsFolder, error);
    if (error || options.kitsFolder.empty())
        return stopped(Refuse("the kits folder " + Shown(options.kitsFolder) + " cannot be found"));
    std::vector<fs::path> made;
    const auto takeBack = [&] {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            ::rmdir(folder->c_str());
    };
    if (auto reason = MakeFolders(kitsFolder, made)) {
        takeBack();
        return stopped(Refuse("the kits folder " + Shown(kitsFolder) + " cannot be made (" + *reason + ")"));
    }
    std::string pattern = (kitsFolder / ".import-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int cause = errno;
        takeBack();
        return stopped(Refuse("nothing can be written into " + Shown(kitsFolder) + " (" + SystemError(cause) + ")"));
    }
    const fs::path temporary = pattern;

    Import import(archive, options, file.fd, static_cast<std::uint64_t>(status.st_size));
    std::optional<Stop> stop;
    {
        const Descriptor top(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        stop = top.fd < 0 ? Refuse("nothing can be written into " + Shown(kitsFolder) + " (" + SystemError(errno) + ")")
                          : import.Unpack(top.fd);
    }
    if (!stop)
        stop = import.Install(temporary, kitsFolder);
    // What is left of the temporary folder: all of it on a failure, the entries beside the kit otherwise.
    // Once moved, its name is free for another import's: it is not touched again.
    if (!import.movedWhole)
        fs::remove_all(temporary, error);
    if (stop) {
        takeBack();
        return stopped(*stop);
    }
    return KitImportResult{.outcome = KitImportOutcome::Imported, .kitFolder = import.kitFolder};
}
