#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../support/scoped_home.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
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
        {"unquoted value ignored", "home/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=$HOME/Docs\n", nullptr, "home/Documents"},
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
        test::ScopedHome home;
        if (c.config_file) {
            std::string contents = c.contents;
            if (auto at = contents.find("{root}"); at != std::string::npos) {
                contents.replace(at, 6, home.root().string());
            }
            home.write(c.config_file, contents);
        }
        if (c.config_home) home.set("XDG_CONFIG_HOME", (home.root() / c.config_home).string());
        auto folder = documents_folder();
        ASSERT_TRUE(folder) << c.name;
        EXPECT_EQ(*folder, home.root() / c.expected) << c.name;
    }
}

TEST(Paths, RelativeConfigHomeIsIgnored) {
    test::ScopedHome home;
    home.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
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
    const fs::path expected = home.temp() / ("qor-" + std::to_string(::geteuid()));
    EXPECT_EQ(temporary_folder(), expected);
    EXPECT_EQ(temporary_folder(), expected);  // existing: fine
    struct stat info {};
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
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
    fs::create_directory_symlink(home.root() / "elsewhere", place);
    EXPECT_EQ(temporary_folder(),
              std::unexpected(place.string() + ": is a link, not a private folder"));

    fs::remove(place);
    home.write(place.lexically_relative(home.root()), "x");
    EXPECT_EQ(temporary_folder(), std::unexpected(place.string() + ": is not a folder"));

    fs::remove(place);
    fs::create_directory(place);
    EXPECT_EQ(check_private_folder(place, ::geteuid() + 1),
              std::unexpected(place.string() + ": belongs to user " + uid + ", not to user " +
                              std::to_string(::geteuid() + 1)));
    EXPECT_TRUE(check_private_folder(place, ::geteuid()));
    if (::geteuid() == 0) {  // as root a foreign folder can be made for real
        ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
        EXPECT_EQ(temporary_folder(), std::unexpected(place.string() +
                                                      ": belongs to user 65534, not to user 0"));
    }
}

TEST(Paths, ReplaceFileWritesWholeFilesAndLeavesNoTemporaries) {
    test::ScopedHome home;
    const fs::path path = home.root() / "groups.json";
    ASSERT_TRUE(replace_file(path, std::string_view("{\"a\":1}")));
    EXPECT_EQ(read_file(path), "{\"a\":1}");
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10};
    ASSERT_TRUE(replace_file(path, bytes));
    EXPECT_EQ(read_file(path), std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"groups.json", "home", "tmp"}));
}

TEST(Paths, ReplaceFileFailuresLeaveTheOldFile) {
    test::ScopedHome home;
    EXPECT_EQ(replace_file(home.root() / "missing/file.txt", std::string_view("x")),
              std::unexpected(std::string("No such file or directory (os error 2)")));

    fs::create_directory(home.root() / "folder");  // a folder of that name cannot be replaced
    home.write("folder/inside.txt", "old");
    EXPECT_EQ(replace_file(home.root() / "folder", std::string_view("new")),
              std::unexpected(std::string("Is a directory (os error 21)")));
    EXPECT_EQ(read_file(home.root() / "folder/inside.txt"), "old");
    EXPECT_EQ(names_in(home.root()), (std::vector<std::string>{"folder", "home", "tmp"}));
}

TEST(Paths, CreateFileExclusivelyNeverReplaces) {
    test::ScopedHome home;
    const fs::path path = home.root() / "backup.sm";
    EXPECT_EQ(create_file_exclusively(path, std::string_view("first")), true);
    EXPECT_EQ(create_file_exclusively(path, std::string_view("second")), false);
    EXPECT_EQ(read_file(path), "first");

    // A link of that name, even a dangling one, takes the name and is not followed.
    const fs::path link = home.root() / "link.sm";
    fs::create_symlink(home.root() / "target.sm", link);
    EXPECT_EQ(create_file_exclusively(link, std::string_view("x")), false);
    EXPECT_FALSE(fs::exists(home.root() / "target.sm"));

    EXPECT_EQ(create_file_exclusively(home.root() / "missing/b.sm", std::string_view("x")),
              std::unexpected(std::string("No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace qor
