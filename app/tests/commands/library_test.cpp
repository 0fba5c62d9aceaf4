/*
 * Checks the building blocks for files on disk: where the folders lie, how names are cleaned or
 * refused, how a folder is listed and how errors become text. Names take two paths: saving cleans
 * them and creates the folder, while opening an existing file takes the name as sent and refuses
 * one that could leave the folder. The tests work on real files below a ScopedHome and set
 * modification times by hand, so that the order of a listing does not depend on when they run.
 */
#include "commands/library.hpp"

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/scoped_home.hpp"
#include "amp/text.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// last_write_time expects file clock time, whose epoch need not be 1970, so the system time has to
// be converted first.
void set_modified(const fs::path& path, std::chrono::sys_seconds when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

// A time on one fixed day, 5 March 2024 in UTC, so expected values do not depend on the present
// time or the local time zone.
std::chrono::sys_seconds at(int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days(2024y / March / 5) + hours(hour) + minutes(minute) + seconds(second);
}

TEST(LibraryFolders, LieInTheDocumentsAndDataFolders) {
    test::ScopedHome home;
    const fs::path library = home.home() / "Documents" / "QOR";
    EXPECT_EQ(library_folder().value(), library);
    EXPECT_EQ(backup_folder().value(), library / "Preset Stack");
    EXPECT_EQ(output_presets_folder().value(), library / "Output Presets");
    EXPECT_EQ(system_presets_folder().value(), library / "System Presets");
    EXPECT_EQ(eq_folder().value(), library / "EQ");
    EXPECT_EQ(fir_folder().value(), library / "FIR");
    const fs::path data = home.home() / ".local" / "share" / "local.qor";
    EXPECT_EQ(mute_groups_path().value(), data / "mute-groups.json");
    EXPECT_EQ(eq_bypass_path().value(), data / "eq-bypass.json");
    // Asking for the paths creates nothing; the folders appear only when something is saved or
    // listed.
    EXPECT_FALSE(fs::exists(library));

    // XDG_DATA_HOME replaces the whole ".local/share" part, and the "local.qor" folder is added
    // below it as before.
    home.set("XDG_DATA_HOME", (home.root() / "data").string());
    EXPECT_EQ(mute_groups_path().value(), home.root() / "data" / "local.qor" / "mute-groups.json");
}

TEST(LibraryFolders, CloneFolderIsMadeInTheApplicationDataFolder) {
    test::ScopedHome home;
    // Unlike the other folder functions checked here, this one creates its folder, so the caller
    // can write into it right away.
    const fs::path folder = clone_temp_folder().value();
    EXPECT_EQ(folder, home.home() / ".local" / "share" / "local.qor" / "QOR");
    EXPECT_TRUE(fs::is_directory(folder));

    home.set("XDG_DATA_HOME", (home.root() / "data").string());
    EXPECT_EQ(clone_temp_folder().value(), home.root() / "data" / "local.qor" / "QOR");
    // Both variables must go: XDG_DATA_HOME was set above and would still name a data folder
    // without HOME.
    home.unset("HOME");
    home.unset("XDG_DATA_HOME");
    EXPECT_EQ(clone_temp_folder().error(), "unknown path");
}

TEST(LibraryFolders, UnresolvableHomeGivesUnknownPath) {
    test::ScopedHome home;
    home.unset("HOME");
    EXPECT_EQ(eq_folder().error(), "unknown path");
    EXPECT_EQ(backup_folder().error(), "unknown path");
    EXPECT_EQ(mute_groups_path().error(), "unknown path");
}

// Cleaning never fails. Letters and numbers of any script, blanks and the marks - . _ are kept,
// and other characters become "_". Blanks at the ends go first and leading dots after them; if
// nothing is left, the name is "Backup".
TEST(FileNames, SanitizeCleansEveryNameForWriting) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The order shows in ". x": the dot goes after the blanks were trimmed, so the inner blank is
    // left in front as " x". A tab is replaced, not trimmed. A valid character gives one "_"
    // however many bytes it has, as with the euro sign, but each invalid byte gives its own, so
    // "a\xff\xfe" ends in two.
    const Case cases[] = {
        {"separators and colon", "Main/Hall: left?", "Main_Hall_ left_"},
        {"blanks and leading dots", "  ..Stage  ", "Stage"},
        {"tab", "\tX", "_X"},
        {"letters and numbers of any script", "Ünïcode 東京 ²", "Ünïcode 東京 ²"},
        {"only dots", "...", "Backup"},
        {"only blanks", "   ", "Backup"},
        {"empty", "", "Backup"},
        {"blank after the dots stays", ". x", " x"},
        {"two dots", "..x", "x"},
        {"parent folder", "..", "Backup"},
        {"absolute path", "/etc/passwd", "_etc_passwd"},
        {"backslash", "a\\b", "a_b"},
        {"NUL", std::string("a\0b", 3), "a_b"},
        {"euro sign is one mark", "5€", "5_"},
        {"no-break space is not kept", "a\u00A0b", "a_b"},
        {"trailing dot stays", "abc.", "abc."},
        {"invalid UTF-8 bytes", "a\xff\xfe", "a__"},
        {"keeps - . _", "x-y.z_w", "x-y.z_w"},
        {"question mark", "?", "_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.input), c.expected) << c.name;
    }
}

// This check refuses instead of cleaning, so a name is never silently turned into that of another
// file. Slash, backslash, colon, NUL and a leading dot are refused; dots further inside are fine.
TEST(FileNames, CheckRefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char* name;
        std::string input;
        bool accepted;
    };
    const Case cases[] = {
        {"slash", "a/b", false},
        {"backslash", "a\\b", false},
        {"drive colon", "C:x", false},
        {"hidden", ".hidden", false},
        {"parent", "..", false},
        {"parent path", "../x", false},
        {"absolute", "/etc/passwd", false},
        {"NUL", std::string("a\0b", 3), false},
        {"inner dot", "a.b", true},
        {"two inner dots", "a..b", true},
        {"empty", "", true},
        {"unicode", "Ünïcode 東京", true},
    };
    for (const auto& c : cases) {
        const auto result = check_file_name(c.input);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            // The message repeats the name unchanged, even with a NUL inside, so the comparison is
            // made on std::string and not on a C string.
            EXPECT_EQ(result.error(), "Invalid file name: " + c.input) << c.name;
        }
    }
}

TEST(FileNames, LibraryFilePathUsesTheNameAsSent) {
    test::ScopedHome home;
    const fs::path folder = home.root() / "EQ";
    fs::create_directories(folder);
    EXPECT_EQ(library_file_path(folder, "Kick Low", "txt").value(), folder / "Kick Low.txt");
    // An empty name passes the check and gives a path that is only the extension, so callers
    // cannot rely on this function to reject it.
    EXPECT_EQ(library_file_path(folder, "", "txt").value(), folder / ".txt");
    EXPECT_EQ(library_file_path(folder, "../x", "txt").error(), "Invalid file name: ../x");
}

TEST(FileNames, ExtensionIsFoundWhateverItsCase) {
    test::ScopedHome home;
    const fs::path folder = home.root() / "EQ";
    // These names differ only in case, so the test needs a file system that tells upper and lower
    // case apart.
    home.write("EQ/A.TXT", "upper");
    home.write("EQ/B.Txt", "mixed");
    home.write("EQ/B.tXT", "other");
    home.write("EQ/c.txt", "exact");
    home.write("EQ/C.TXT", "shadowed");
    EXPECT_EQ(library_file_path(folder, "A", "txt").value(), folder / "A.TXT");
    // First in byte order.
    EXPECT_EQ(library_file_path(folder, "B", "txt").value(), folder / "B.Txt");
    EXPECT_EQ(library_file_path(folder, "c", "txt").value(), folder / "c.txt");
    // Only the extension is looked up without regard to case, never the name.
    EXPECT_EQ(library_file_path(folder, "a", "txt").value(), folder / "a.txt");
}

TEST(FileNames, SavePathCreatesTheFolderAndCleansTheName) {
    test::ScopedHome home;
    const fs::path folder = home.root() / "a" / "b";
    EXPECT_EQ(library_save_path(folder, "Kick/Low", "txt").value(), folder / "Kick_Low.txt");
    EXPECT_TRUE(fs::is_directory(folder));

    // A folder cannot be made below a plain file, and the system's error text is passed on without
    // a file name in front.
    home.write("blocker", "a file where a folder should be");
    const auto blocked = library_save_path(home.root() / "blocker" / "sub", "x", "txt");
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

TEST(Listing, NewestFirstAndOnlyTheWantedExtension) {
    test::ScopedHome home;
    const fs::path folder = home.root() / "EQ";
    set_modified(home.write("EQ/b.txt", "bb"), at(10, 0, 5));
    set_modified(home.write("EQ/a.TXT", "a"), at(10, 0, 5));
    set_modified(home.write("EQ/c.txt", "ccc"), at(9, 0, 0));
    // These files are newer than the wanted ones, so any that slipped through would take the first
    // rows. ".txt" counts as a name without an extension, and in "d.txt.bak" only the last part
    // counts.
    for (const char* other : {"EQ/d.txt.bak", "EQ/e", "EQ/.txt", "EQ/f.sl"}) {
        set_modified(home.write(other, "x"), at(11, 0, 0));
    }
    // Rows of the same second keep the order in which the folder is enumerated.
    std::vector<std::string> same_second;
    // The order of a directory is not specified, so the test reads it from the folder itself. This
    // holds only if the listing sorts without reordering rows of equal time.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name == "b.txt" || name == "a.TXT") same_second.push_back(entry.path().stem());
    }
    const auto rows = list_library(folder, "txt");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, same_second[0]);
    EXPECT_EQ(rows[1].name, same_second[1]);
    // The row carries the name without its extension, the full path, the size in bytes and the
    // time in whole seconds since 1970.
    EXPECT_EQ(rows[2],
              (FileEntry{"c", (folder / "c.txt").string(), 3,
                         static_cast<std::uint64_t>(at(9, 0, 0).time_since_epoch().count())}));
    // The keys come out in alphabetical order, not in the order of the struct's fields. Doubled
    // braces are literal braces for fmt.
    EXPECT_EQ(amp::to_json_value(rows[2]).dump(),
              fmt::format(R"({{"bytes":3,"modified":{},"name":"c","path":"{}"}})",
                          at(9, 0, 0).time_since_epoch().count(), (folder / "c.txt").string()));
}

TEST(Listing, LeavesOutFilesFromBefore1970AndListsFoldersThatFit) {
    using namespace std::chrono;
    test::ScopedHome home;
    const fs::path folder = home.root() / "Output Presets";
    // "old.txt" is a folder here. Its time is set after the inner file is written, because
    // creating an entry updates the time of its folder.
    set_modified(home.write("Output Presets/old.txt/inner", "x").parent_path(), at(8, 0, 0));
    // This is 3600 seconds before 1970. The row's time is unsigned and could not hold -3600, so
    // the file is left out, while the one at exactly 0 is kept.
    set_modified(home.write("Output Presets/early.txt", "x"),
                 sys_days(1969y / December / 31) + 23h);
    set_modified(home.write("Output Presets/epoch.txt", "x"), sys_seconds(0s));
    const auto rows = list_library(folder, "txt");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "old");
    // A folder that matches the extension is listed with 0 bytes, whatever it contains.
    EXPECT_EQ(rows[0].bytes, 0u);
    EXPECT_EQ(rows[1].name, "epoch");
    EXPECT_EQ(rows[1].modified, 0u);
}

TEST(Listing, MissingFolderGivesNothingAndCreatesNothing) {
    test::ScopedHome home;
    // A missing folder is an empty list and not an error, and listing it does not create it.
    EXPECT_TRUE(list_library(home.root() / "none", "sm").empty());
    EXPECT_FALSE(fs::exists(home.root() / "none"));
    EXPECT_EQ(file_list_to_value(home.root() / "none", {}).dump(),
              fmt::format(R"({{"dir":"{}","files":[]}})", (home.root() / "none").string()));
}

TEST(SavedFile, NameIsTheStem) {
    EXPECT_EQ(saved_file_result("/x/Kick_Low.txt").dump(),
              R"({"name":"Kick_Low","path":"/x/Kick_Low.txt"})");
    // Only the last extension is cut, so the dot before it stays part of the name.
    EXPECT_EQ(saved_file_result("/x/abc..txt")["name"], "abc.");
    // The name must be valid UTF-8 to go into JSON, so the byte 0xFF is replaced by U+FFFD. A path
    // without a file name, such as "/", gives null.
    EXPECT_EQ(saved_file_result("/x/\xff.sl")["name"], "\xEF\xBF\xBD");
    EXPECT_TRUE(saved_file_result("/").at("name").is_null());
}

TEST(ErrorTexts, SystemErrorsCarryTheirNumber) {
    test::ScopedHome home;
    const auto missing = read_whole_file(home.root() / "missing.txt");
    ASSERT_FALSE(missing.has_value());
    // The system text and its number come from the error code; the name is put in front in a
    // separate step, so the same text also works without one.
    EXPECT_EQ(io_error_with_name("missing", io_error_text(missing.error())),
              "missing: No such file or directory (os error 2)");
    EXPECT_EQ(protocol_error_with_name("x", amp::error::UnsupportedLength{"FIR file", 0}),
              "x: FIR file: length 0 is not supported");
}

TEST(Files, ReadWholeFileAndRemoveQuietly) {
    test::ScopedHome home;
    const fs::path path = home.write("f.bin", std::string("a\0b", 3));
    // The NUL in the middle is kept and counted, so files are read as bytes and not as C strings.
    EXPECT_EQ(read_whole_file(path).value(), (amp::Bytes{'a', 0, 'b'}));
    EXPECT_TRUE(file_exists(path));
    remove_file_quietly(path);
    EXPECT_FALSE(file_exists(path));
    remove_file_quietly(path);  // already gone: no error
    // A directory can be opened for reading on Linux but not read, so the error must come through
    // as EISDIR instead of an empty result.
    EXPECT_EQ(read_whole_file(home.root()).error().value(), EISDIR);
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    // The ideographic space, the no-break space and the line separator count as white space, which
    // a test for ASCII blanks would miss. Blanks between the letters stay, and an invalid byte is
    // kept as ordinary text.
    EXPECT_EQ(amp::trim_white_space("\u3000 a b\u00A0\t"), "a b");
    EXPECT_EQ(amp::trim_white_space(" \u2028 "), "");
    EXPECT_EQ(amp::trim_white_space("\xff "), "\xff");
}

}  // namespace
}  // namespace qor
