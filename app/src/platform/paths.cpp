/*
 * Finds the user's folders from environment variables and writes files so that a name shows only
 * complete content. Both kinds of write go through write_temporary, which first clears out files
 * left by dead processes, then fills and flushes a temporary file in the target's own folder.
 * replace_file renames it over the old name, while create_new_file places it under the first free
 * name its callback offers; create_file_exclusively offers just one. Errors travel as text in an
 * Outcome, except in read_whole_file, which hands back an error code.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/system_error.hpp"

namespace qor {

namespace fs = std::filesystem;

namespace {

// An environment variable that holds an absolute path; the XDG rules ignore others.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || *value != '/') return std::nullopt;
    return fs::path(value);
}

Outcome<fs::path> home_folder() {
    if (auto home = absolute_env("HOME")) return *home;
    return std::unexpected(std::string(kUnknownPath));
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: a double-quoted text that is
// "$HOME", starts with "$HOME/", or is absolute; backslash escapes the next character.
std::optional<fs::path> documents_entry(const fs::path& file, const fs::path& home) {
    // A missing or unreadable file counts as having no entry, so documents_folder falls back to
    // its default.
    const auto bytes = read_whole_file(file);
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::optional<fs::path> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view rest = trim(text.substr(0, end));
        // On a last line without a newline, end is npos and end + 1 would wrap to 0: nothing would
        // be removed and the loop would not finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
        if (!rest.starts_with(key)) continue;
        rest = trim(rest.substr(key.size()));
        // Checked only after the key is cut off, so a longer name such as XDG_DOCUMENTS_DIRX does
        // not match.
        if (!rest.starts_with('=')) continue;
        rest = trim(rest.substr(1));
        // The size test comes first because a lone quote is both front and back, and cutting two
        // characters from it would underflow.
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') continue;
        rest = rest.substr(1, rest.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // Skips the backslash and takes the next character as it is, so \$ becomes $. A
            // backslash at the very end has nothing to escape and is kept.
            if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
            value += rest[i];
        }
        constexpr std::string_view home_key = "$HOME";
        if (value == home_key) {
            found = home;
        } else if (value.starts_with("$HOME/")) {
            // The slash is cut off too: "$HOME/Texte" leaves "Texte". With "/Texte" the path
            // operator would see an absolute path and drop home.
            found = home / value.substr(home_key.size() + 1);
        } else if (value.starts_with('/')) {
            found = fs::path(value);
        }
        // The last valid entry wins, as when the shell sources the file.
    }
    return found;
}

std::string uid_text(uid_t uid) { return fmt::format("{}", static_cast<unsigned long>(uid)); }

// The file descriptor is closed on every path; the first error wins.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor over and leaves -1 behind, so the destructor closes nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The one error of read_whole_file that the system has no number for.
class NotARegularFile : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "Not a regular file"; }
};

Outcome<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The system may take fewer bytes than offered. If it takes 4 of 10, done becomes 4 and
        // the next round offers the remaining 6.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_io_error_text());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Writes, flushes to disk and closes; any failure is the system's text.
Outcome<void> fill_and_close(Fd& fd, std::span<const std::uint8_t> bytes) {
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    // Flushed before the caller gives the file its final name, so that after a crash the name does
    // not point at content that never reached the disk.
    if (::fsync(fd.get()) != 0) return std::unexpected(last_io_error_text());
    // release() runs first, so the destructor cannot close the same number again after another
    // thread has been given it for a different file.
    if (::close(fd.release()) != 0) return std::unexpected(last_io_error_text());
    return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// O_EXCL makes open fail with EEXIST on a taken name, a link included, and write_temporary's retry
// relies on that. O_CLOEXEC keeps the descriptor out of programs started with exec.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

// Our temporary files are named ".qor-<pid>-<counter>.tmp".
constexpr std::string_view kTemporaryPrefix = ".qor-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// The process id in the name of one of our temporary files.
std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return std::nullopt;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    // For ".qor-812-3.tmp" the text is now "812-3", which gives process 812 and counter 3.
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view digits, auto& value) {
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops at the first character that does not fit, so "12x" would pass as 12
        // without the comparison of end. Names that only resemble ours must fail here, since a
        // match can lead to deletion.
        return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    };
    pid_t pid = 0;
    unsigned long counter = 0;
    // A pid of 0 is turned down because kill would take it as the caller's whole process group,
    // not as one process.
    if (!number(name.substr(0, dash), pid) || !number(name.substr(dash + 1), counter) || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// Removes the temporary files that a process of ours left behind when it was killed while
// writing into `folder`. Files of running processes, this one included, stay.
void remove_left_temporaries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const auto owner = temporary_owner(it->path().filename().native());
        // Another thread of this process may be filling its own temporary file in the same folder
        // right now.
        if (!owner || *owner == ::getpid()) continue;
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves
        // that it is gone; EPERM, for instance, means it runs under another user, so the file
        // stays.
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) ::unlink(it->path().c_str());
    }
}

// A new temporary file in `folder` holding the bytes, flushed to disk. The error is the
// system's text; nothing is left behind on failure.
Outcome<fs::path> write_temporary(const fs::path& folder, std::span<const std::uint8_t> bytes,
                                  mode_t mode) {
    // Shared by all threads, so that two writes at the same time in one process try different
    // names.
    static std::atomic<unsigned> counter{0};
    remove_left_temporaries(folder);
    fs::path temporary;
    int raw = -1;
    for (int attempt = 0; raw < 0; ++attempt) {
        temporary =
            folder / fmt::format("{}{}-{}{}", kTemporaryPrefix, static_cast<long>(::getpid()),
                                 counter++, kTemporarySuffix);
        raw = ::open(temporary.c_str(), kCreateFlags, mode);
        // Only a taken name is worth another try, with the next counter value. That can happen
        // when an earlier process with our pid left a file, because the cleanup skips our own pid.
        // After attempt 100 the error is reported.
        if (raw < 0 && (errno != EEXIST || attempt == 100)) {
            return std::unexpected(last_io_error_text());
        }
    }
    Fd fd(raw);
    if (auto done = fill_and_close(fd, bytes); !done) {
        ::unlink(temporary.c_str());
        return std::unexpected(done.error());
    }
    return temporary;
}

// Makes a rename or link in the folder durable; a failure leaves a complete file either way.
void sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Gives the written temporary file the name `path` unless a file (or link) holds it: true
// when placed, false when taken (the temporary file stays). The error is the system's text.
Outcome<bool> place_without_replacing(const fs::path& temporary, const fs::path& path) {
    // The kernel checks the name and renames in one step, so a file created by someone else at the
    // same moment is not overwritten.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) return false;
    // A file system without the flag: a hard link refuses a taken name as well.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_io_error_text());
    // Unlike the rename, a link leaves the temporary name in place as a second name for the same
    // file, so it has to be removed afterwards.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return std::unexpected(last_io_error_text());
    }
    ::unlink(temporary.c_str());
    return true;
}

fs::path folder_of(const fs::path& path) {
    // A bare "a.txt" has an empty parent, which open would refuse, so the current folder is named
    // explicitly.
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

Outcome<fs::path> documents_folder() {
    auto home = home_folder();
    if (!home) return home;
    const fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
    if (auto entry = documents_entry(config / "user-dirs.dirs", *home)) return *entry;
    return *home / "Documents";
}

Outcome<fs::path> app_data_folder() {
    auto home = home_folder();
    if (!home) return home;
    const fs::path data = absolute_env("XDG_DATA_HOME").value_or(*home / ".local" / "share");
    return data / kAppIdentifier;
}

Outcome<void> check_private_folder(const fs::path& folder, uid_t owner) {
    struct stat info{};
    // lstat looks at the link itself, where stat would follow it and the next check could not see
    // it.
    if (::lstat(folder.c_str(), &info) != 0) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), last_system_error_text()));
    }
    if (S_ISLNK(info.st_mode)) {
        return std::unexpected(fmt::format("{}: is a link, not a private folder", folder.string()));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(fmt::format("{}: is not a folder", folder.string()));
    }
    if (info.st_uid != owner) {
        return std::unexpected(fmt::format("{}: belongs to user {}, not to user {}",
                                           folder.string(), uid_text(info.st_uid),
                                           uid_text(owner)));
    }
    // Reached only for a folder of the right owner. Mode 0755 has the bits 055 within 077 and is
    // narrowed, while 0700 has none and is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), last_system_error_text()));
    }
    return {};
}

Outcome<fs::path> temporary_folder() {
    fs::path base = "/tmp";
    // The first variable that is set and not empty wins. Unlike the XDG variables, a relative
    // value is accepted here.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            base = value;
            break;
        }
    }
    std::error_code error;
    fs::create_directories(base, error);
    if (error) return std::unexpected(fmt::format("{}: {}", base.string(), error.message()));
    const uid_t uid = ::geteuid();
    const fs::path folder = base / ("qor-" + uid_text(uid));
    // An existing name is no error yet: on later runs it is normally our own folder, and
    // check_private_folder decides whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), last_system_error_text()));
    }
    if (auto checked = check_private_folder(folder, uid); !checked) {
        return std::unexpected(checked.error());
    }
    return folder;
}

Outcome<void> replace_file(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    const fs::path folder = folder_of(path);
    // Written next to the target because rename works only within one file system.
    auto temporary = write_temporary(folder, bytes, mode);
    if (!temporary) return std::unexpected(temporary.error());
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
        // The text is built before unlink, which may overwrite errno.
        auto failed = std::unexpected(last_io_error_text());
        ::unlink(temporary->c_str());
        return failed;
    }
    sync_folder(folder);
    return {};
}

Outcome<void> replace_file(const fs::path& path, std::string_view text, mode_t mode) {
    return replace_file(path, as_bytes(text), mode);
}

Outcome<std::optional<fs::path>> create_new_file(const fs::path& folder,
                                                 std::span<const std::uint8_t> bytes,
                                                 const NameForAttempt& name_for) {
    // The bytes are written once, before the first name is asked for; a taken name repeats only
    // the placing.
    auto temporary = write_temporary(folder, bytes, 0666);
    if (!temporary) return std::unexpected(temporary.error());
    // The loop has no limit of its own: it ends when a name is free, an error occurs or name_for
    // returns nothing. A callback that keeps offering taken names keeps it running.
    for (std::uint64_t attempt = 0;; ++attempt) {
        const std::optional<fs::path> name = name_for(attempt);
        if (!name) break;
        const fs::path path = folder / *name;
        auto placed = place_without_replacing(*temporary, path);
        if (!placed) {
            ::unlink(temporary->c_str());
            return std::unexpected(placed.error());
        }
        if (*placed) {
            sync_folder(folder);
            return path;
        }
    }
    ::unlink(temporary->c_str());
    return std::nullopt;
}

Outcome<bool> create_file_exclusively(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto created = create_new_file(folder_of(path), bytes, [&](std::uint64_t attempt) {
        // Gives up at attempt 1, so a taken name comes back as an empty result and becomes false
        // below.
        return attempt == 0 ? std::optional(path.filename()) : std::nullopt;
    });
    if (!created) return std::unexpected(created.error());
    return created->has_value();
}

Outcome<bool> create_file_exclusively(const fs::path& path, std::string_view text) {
    return create_file_exclusively(path, as_bytes(text));
}

std::error_code not_a_regular_file() {
    // Error categories are compared by address, so every call must refer to this one object for
    // two such codes to be equal.
    static const NotARegularFile category;
    // The value must not be 0, because an error_code with 0 tests as no error.
    return {1, category};
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const fs::path& path) {
    const auto failure = [] {
        // Reads errno when called, so it has to follow the failed call directly.
        return std::unexpected(std::error_code(errno, std::system_category()));
    };
    // Without O_NONBLOCK a FIFO's open waits for a writer, for ever.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return failure();
    struct stat info{};
    // Asks about the opened descriptor, not the path, so the checks and the reads concern the same
    // file even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return failure();
    if (S_ISDIR(info.st_mode))
        return std::unexpected(std::error_code(EISDIR, std::system_category()));
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_a_regular_file());
    std::vector<std::uint8_t> bytes;
    // The size is only a hint that saves reallocations. The file may grow or shrink meanwhile, and
    // files under /proc report 0, so the loop reads until read returns 0.
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure();
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

}  // namespace qor
