/*
 * Tests where the program keeps its files and how it writes them. The folder lookups depend on
 * HOME and the XDG variables, so those tests run in a ScopedHome, a throwaway root holding a home
 * and a tmp folder. The write tests check that a name holds either its old content or the whole
 * new one, that failures leave no temporary files, and that exclusive creation never replaces
 * anything. One test kills a child process during a write to see what is left behind and how the
 * next write clears it away.
 */
#include "platform/paths.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/scoped_home.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so compare against contents that are not
// empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only a view: the text must outlive the span, as the string literals passed here do.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order. Sorting goes by byte value, so "X (2).sm" comes
    // before "X.sm", a space being smaller than a dot.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Paths, DocumentsFolderFollowsTheUserDirsFile) {
    struct Case {
        const char* name;
        const char* config_file;  // below the root; nullptr: none
        const char* contents;
        const char* config_home;  // XDG_CONFIG_HOME below the root; nullptr: unset
        const char* expected;     // below the root
    };
    // A value counts only when it is quoted and is absolute or starts with $HOME; otherwise the
    // answer falls back to home/Documents. In the escapes case the file holds "$HOME/My \"Docs\""
    // with its backslashes, and the folder's name keeps the inner quotes without them.
    const Case cases[] = {
        {"no file", nullptr, "", nullptr, "home/Documents"},
        {"home relative", "home/.config/user-dirs.dirs",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         nullptr, "home/Dokumente"},
        {"absolute", "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"{root}/srv/docs\"\n",
         nullptr, "srv/docs"},
        {"spaces and escapes", "home/.config/user-dirs.dirs",
         "  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"\n", nullptr, "home/My \"Docs\""},
        {"relative value ignored", "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"docs\"\n",
         nullptr, "home/Documents"},
        {"unquoted value ignored", "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=$HOME/Docs\n",
         nullptr, "home/Documents"},
        {"longer key is another key", "home/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIRS=\"$HOME/Other\"\n", nullptr, "home/Documents"},
        {"last entry wins", "home/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", nullptr,
         "home/Second"},
        {"config home", "conf/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "conf",
         "home/Papers"},
        {"config home without file ignores ~/.config", "home/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "conf", "home/Documents"},
    };
    for (const Case& c : cases) {
        // A new root for each case, so that one case's user-dirs file cannot answer for the next.
        test::ScopedHome home;
        if (c.config_file) {
            std::string contents = c.contents;
            // The root is known only at run time, so the table holds a placeholder of six
            // characters that is replaced here to form an absolute path.
            if (auto at = contents.find("{root}"); at != std::string::npos) {
                contents.replace(at, 6, home.root().string());
            }
            home.write(c.config_file, contents);
        }
        // Once set, this folder replaces ~/.config completely. The last case shows it: conf has no
        // file, and the one in ~/.config is not consulted.
        if (c.config_home) home.set("XDG_CONFIG_HOME", (home.root() / c.config_home).string());
        auto folder = documents_folder();
        ASSERT_TRUE(folder) << c.name;
        EXPECT_EQ(*folder, home.root() / c.expected) << c.name;
    }
}

TEST(Paths, RelativeConfigHomeIsIgnored) {
    test::ScopedHome home;
    home.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // A relative path would depend on the working directory, so the lookup goes on as if the
    // variable were unset and finds the file in ~/.config.
    home.set("XDG_CONFIG_HOME", "conf");
    EXPECT_EQ(documents_folder(), home.home() / "Dokumente");
}

TEST(Paths, AppDataFolder) {
    test::ScopedHome home;
    EXPECT_EQ(app_data_folder(), home.home() / ".local/share/local.qor");
    home.set("XDG_DATA_HOME", (home.root() / "data").string());
    EXPECT_EQ(app_data_folder(), home.root() / "data/local.qor");
    home.set("XDG_DATA_HOME", "data");  // relative: ignored
    EXPECT_EQ(app_data_folder(), home.home() / ".local/share/local.qor");
}

TEST(Paths, WithoutUsableHomeFoldersAreUnknown) {
    test::ScopedHome home;
    // Set to a usable folder on purpose: app_data_folder must still fail below, so a valid HOME is
    // required even when the data folder does not lie in it.
    home.set("XDG_DATA_HOME", (home.root() / "data").string());
    for (const char* value : {"", "relative/home"}) {
        home.set("HOME", value);
        EXPECT_EQ(documents_folder(), std::unexpected(std::string("unknown path"))) << value;
        EXPECT_EQ(app_data_folder(), std::unexpected(std::string("unknown path"))) << value;
    }
    home.unset("HOME");
    EXPECT_EQ(documents_folder(), std::unexpected(std::string("unknown path")));
}

TEST(Paths, TemporaryFolderIsPrivate) {
    test::ScopedHome home;
    // The effective user id is part of the name, so users who share a temporary folder do not
    // collide.
    const fs::path expected = home.temp() / ("qor-" + std::to_string(::geteuid()));
    EXPECT_EQ(temporary_folder(), expected);
    EXPECT_EQ(temporary_folder(), expected);  // existing: fine
    struct stat info{};
    // lstat looks at the entry itself, so a link to a folder would not pass the check for a
    // directory.
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);  // ours but open: narrowed
    EXPECT_EQ(temporary_folder(), expected);
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Paths, TemporaryFolderRefusesWhatIsNotOurs) {
    test::ScopedHome home;
    const fs::path place = home.temp() / ("qor-" + std::to_string(::geteuid()));
    const std::string uid = std::to_string(::geteuid());

    fs::create_directory(home.root() / "elsewhere");
    // The link leads to a real folder of the same user and is refused all the same: the entry
    // itself must be the folder.
    fs::create_directory_symlink(home.root() / "elsewhere", place);
    EXPECT_EQ(temporary_folder(),
              std::unexpected(place.string() + ": is a link, not a private folder"));

    fs::remove(place);
    // write takes a path below the root, so the absolute place is turned back into a relative one.
    // This puts a regular file where the folder belongs.
    home.write(place.lexically_relative(home.root()), "x");
    EXPECT_EQ(temporary_folder(), std::unexpected(place.string() + ": is not a folder"));

    fs::remove(place);
    fs::create_directory(place);
    // Asking on behalf of the next user id makes our own folder look foreign, which works without
    // any privileges.
    EXPECT_EQ(check_private_folder(place, ::geteuid() + 1),
              std::unexpected(place.string() + ": belongs to user " + uid + ", not to user " +
                              std::to_string(::geteuid() + 1)));
    EXPECT_TRUE(check_private_folder(place, ::geteuid()));
    // Only root may give a folder away, so only then is the refusal tested through
    // temporary_folder itself.
    if (::geteuid() == 0) {  // as root a foreign folder can be made for real
        ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
        EXPECT_EQ(temporary_folder(),
                  std::unexpected(place.string() + ": belongs to user 65534, not to user 0"));
    }
}

TEST(Paths, ReplaceFileWritesWholeFilesAndLeavesNoTemporaries) {
    test::ScopedHome home;
    const fs::path path = home.root() / "groups.json";
    ASSERT_TRUE(replace_file(path, std::string_view("{\"a\":1}")));
    EXPECT_EQ(read_file(path), "{\"a\":1}");
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10};
    ASSERT_TRUE(replace_file(path, bytes));
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty.
    EXPECT_EQ(read_file(path), std::string("\x00\xFF\x10", 3));
    // The whole root is listed, home and tmp included, so a forgotten temporary file would show up
    // as an extra name.
    EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"groups.json", "home", "tmp"}));
}

TEST(Paths, ReplaceFileFailuresLeaveTheOldFile) {
    test::ScopedHome home;
    // A missing parent folder is an error and is not created.
    EXPECT_EQ(replace_file(home.root() / "missing/file.txt", std::string_view("x")),
              std::unexpected(std::string("No such file or directory (os error 2)")));

    fs::create_directory(home.root() / "folder");  // a folder of that name cannot be replaced
    home.write("folder/inside.txt", "old");
    EXPECT_EQ(replace_file(home.root() / "folder", std::string_view("new")),
              std::unexpected(std::string("Is a directory (os error 21)")));
    EXPECT_EQ(read_file(home.root() / "folder/inside.txt"), "old");
    // The failed replacement has cleaned up after itself: no temporary file is left beside the
    // folder.
    EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"folder", "home", "tmp"}));
}

TEST(Paths, CreateFileExclusivelyNeverReplaces) {
    test::ScopedHome home;
    const fs::path path = home.root() / "backup.sm";
    // True means created and false means the name was taken. A taken name is an ordinary answer;
    // errors are kept for real failures, such as the missing folder below.
    EXPECT_EQ(create_file_exclusively(path, std::string_view("first")), true);
    EXPECT_EQ(create_file_exclusively(path, std::string_view("second")), false);
    EXPECT_EQ(read_file(path), "first");

    // A link of that name, even a dangling one, takes the name and is not followed.
    const fs::path link = home.root() / "link.sm";
    fs::create_symlink(home.root() / "target.sm", link);
    EXPECT_EQ(create_file_exclusively(link, std::string_view("x")), false);
    // exists follows links, so this shows that nothing was written through the link to its target.
    EXPECT_FALSE(fs::exists(home.root() / "target.sm"));

    EXPECT_EQ(create_file_exclusively(home.root() / "missing/b.sm", std::string_view("x")),
              std::unexpected(std::string("No such file or directory (os error 2)")));
    EXPECT_EQ(names_in(home.root()),
              (std::vector<std::string>{"backup.sm", "home", "link.sm", "tmp"}));
}

TEST(Paths, CreateNewFileTakesTheFirstFreeName) {
    test::ScopedHome home;
    home.write("X.sm", "old");
    home.write("X (2).sm", "old");
    // Attempt 0 gives X.sm, 1 gives X (2).sm and 2 gives X (3).sm. The first two exist, so the
    // third is the one created.
    const auto names = [](std::uint64_t attempt) -> std::optional<fs::path> {
        return attempt == 0 ? "X.sm" : fmt::format("X ({}).sm", attempt + 1);
    };
    using Created = Outcome<std::optional<fs::path>>;
    EXPECT_EQ(create_new_file(home.root(), as_bytes("new"), names),
              Created(home.root() / "X (3).sm"));
    EXPECT_EQ(read_file(home.root() / "X (3).sm"), "new");
    EXPECT_EQ(read_file(home.root() / "X.sm"), "old");

    // An empty optional ends the search. The call then succeeds without a path, so the caller can
    // tell that the names ran out from a failed write.
    const auto only_x = [](std::uint64_t attempt) -> std::optional<fs::path> {
        return attempt == 0 ? std::optional<fs::path>("X.sm") : std::nullopt;
    };
    EXPECT_EQ(create_new_file(home.root(), as_bytes("new"), only_x), Created(std::nullopt));
    EXPECT_EQ(names_in(home.root()),
              (std::vector<std::string>{"X (2).sm", "X (3).sm", "X.sm", "home", "tmp"}));
}

// A child process writes `size` bytes to `path` and is killed by its file size limit
// half-way. Answers the child's process id.
pid_t write_killed_half_way(const fs::path& path, std::size_t size) {
    // The limits and the kill must hit only a child, as they would otherwise end the test program
    // itself.
    const pid_t child = ::fork();
    if (child == 0) {
        // Death by this signal would normally dump core, which would only leave a stray file.
        const rlimit no_core{0, 0};
        // A write past 4096 bytes raises SIGXFSZ, whose default action ends the process. No
        // destructor or cleanup code gets to run, as in a real crash.
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)create_file_exclusively(path, std::vector<std::uint8_t>(size, 0x5A));
        ::_exit(0);
    }
    // Waiting also reaps the child. Until then its process id would still be in use, and its
    // temporary file could pass for that of a running process.
    int status = 0;
    ::waitpid(child, &status, 0);
    // If the write went through, the child would leave by _exit and fail this check. It is an
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    return child;
}

TEST(Paths, AWriteKilledHalfWayLeavesNoFileUnderTheName) {
    test::ScopedHome home;
    const fs::path folder = home.root() / "Preset Stack";
    fs::create_directory(folder);
    // 557072 bytes is far above the child's limit of 4096, so the write is sure to be cut off.
    const pid_t killed = write_killed_half_way(folder / "Hall.sm", 557072);
    EXPECT_FALSE(fs::exists(folder / "Hall.sm"));
    const std::vector<std::string> left = names_in(folder);
    ASSERT_EQ(left.size(), 1u);
    // The temporary file lies in the target's own folder and carries its writer's process id, by
    // which a later write can judge whether it is abandoned.
    EXPECT_TRUE(left[0].starts_with(fmt::format(".qor-{}-", killed))) << left[0];

    // The next write removes it; temporary files of running processes (this one, the first
    // process) and other files stay.
    const std::vector<std::string> kept = {fmt::format(".qor-{}-7.tmp", ::getpid()), ".qor-1-3.tmp",
                                           ".qor-x-1.tmp", "notes.tmp"};
    // The last two test the name pattern: ".qor-x-1.tmp" has no process number and "notes.tmp"
    // lacks the prefix, so neither may be taken for a leftover.
    for (const std::string& name : kept) home.write(fs::path("Preset Stack") / name, "x");
    ASSERT_EQ(create_file_exclusively(folder / "Hall.sm", std::string_view("whole")), true);
    EXPECT_EQ(read_file(folder / "Hall.sm"), "whole");
    std::vector<std::string> expected = kept;
    expected.push_back("Hall.sm");
    std::sort(expected.begin(), expected.end());
    // The killed child's file is missing from the expected names, so this also proves its removal.
    EXPECT_EQ(names_in(folder), expected);
}

// A FIFO in a file's place: see the library commands' tests, which bound the wait.
TEST(Paths, ReadWholeFileReadsOnlyRegularFiles) {
    test::ScopedHome home;
    const fs::path file = home.write("file.txt", "text");
    // Links are followed when reading, unlike in exclusive creation: what counts is that the
    // target is a regular file.
    fs::create_symlink(file, home.root() / "link.txt");
    fs::create_directory(home.root() / "folder");
    struct Case {
        const char* name;
        fs::path path;
        const char* expected;
    };
    // The folder fails with the system's own error, 21. The device can be opened, so it is refused
    // by a separate error category, whose value 1 is not a system error number.
    const Case cases[] = {
        {"a link to a file", home.root() / "link.txt", "read: text"},
        {"a folder", home.root() / "folder", "system error 21: Is a directory"},
        {"a device", "/dev/null", "file kind error 1: Not a regular file"},
    };
    for (const auto& c : cases) {
        const auto read = read_whole_file(c.path);
        // Contents and errors are turned into one line of text, so that a single expected string
        // covers both outcomes and a mismatch shows which one occurred.
        const std::string seen =
            read ? "read: " + std::string(read->begin(), read->end())
                 : fmt::format("{} error {}: {}", read.error().category().name(),
                               read.error().value(), read.error().message());
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qor
