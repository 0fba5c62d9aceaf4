/*
 * Runs the library commands against real files: EQ, FIR, output preset and system preset files are
 * saved, listed and read back below a ScopedHome, and results and error texts are compared
 * exactly. Device data comes from zero-filled dumps, so no amplifier is needed; output presets
 * receive it as a state pointer, system presets through a lookup callback. Several tests pin the
 * order of checks, shown by which error wins or by the library folder still being absent. The last
 * test runs its reads on a separate thread, so that a read blocked on a FIFO becomes a failed
 * comparison instead of a hang.
 */
#include "commands/library_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/patience.hpp"
#include "../support/scoped_home.hpp"
#include "amp/fir.hpp"
#include "amp/speaker.hpp"
#include "amp/system_preset.hpp"
#include "file_text.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::read_text;

// Only builds the path and creates nothing, so tests can use it to check that a refused command
// left no folder behind.
fs::path library(const test::ScopedHome& home) { return home.home() / "Documents" / "QOR"; }

// A zero Dump with a device name and a few output settings that are easy to spot.
amp::Bytes sample_dump(std::string_view name = "Flow Amp 4x1119") {
    // The name is copied to the start of the dump without a length check, so it has to fit into
    // kDumpSize bytes. The bytes after it stay zero.
    amp::Bytes dump(amp::kDumpSize, 0);
    std::copy(name.begin(), name.end(), dump.begin());
    return dump;
}

// Parses a sample dump and then changes channel index 2, the channel that preset_args saves.
// value() throws if the zero dump ever stops being parseable, which fails the calling test at
// once.
amp::DeviceState sample_state(std::string_view name = "Flow Amp 4x1119") {
    auto state = amp::parse_dump(sample_dump(name)).value();
    state.channels[2].speaker_name = "Sub";
    state.channels[2].volume_out_db = -3.5f;
    state.channels[2].inverted = true;
    return state;
}

// The blanks around the brand are deliberate: the list is expected to show "Acme", while the
// comparison image is built from the same " Acme ". Channel 2 has to match the entry changed in
// sample_state.
SavePreset preset_args(std::string file, bool overwrite = false) {
    return SavePreset{.channel = 2,
                      .file = std::move(file),
                      .overwrite = overwrite,
                      .brand = " Acme ",
                      .family = "Line",
                      .model = "M12",
                      .ways = "2-way",
                      .notes = "n"};
}

// The lambda holds its own copy of the dump, so the lookup stays valid after the argument is gone.
// An empty optional stands for a lookup that worked but found no dump, which differs from a lookup
// that returns an error.
DumpLookup lookup_of(std::optional<amp::Bytes> dump) {
    return [dump] { return Outcome<std::optional<amp::Bytes>>(dump); };
}

// Tap i is i / 7 - 3, so tap 0 is -3, tap 1 is about -2.857143 and tap 511 is 70. Most of these
// have no short decimal form, which makes the text round trip a real test of precision.
std::vector<float> ramp_taps(std::size_t count) {
    std::vector<float> taps(count);
    for (std::size_t i = 0; i < count; ++i) taps[i] = static_cast<float>(i) / 7.0f - 3.0f;
    return taps;
}

// Each float is widened to double without rounding, so comparing with a loaded list is an exact
// comparison of every tap.
json taps_value(const std::vector<float>& taps) {
    json list = json::array();
    for (float tap : taps) list.push_back(static_cast<double>(tap));
    return list;
}

TEST(EqFiles, SaveListLoadAndReplace) {
    test::ScopedHome home;
    // Nothing has made this folder yet; listing it is expected to create it and return an empty
    // list rather than an error.
    const fs::path folder = library(home) / "EQ";
    const auto fresh = list_eq_files();
    EXPECT_EQ(fresh.value(), (json{{"dir", folder.string()}, {"files", json::array()}}));
    EXPECT_TRUE(fs::is_directory(folder));

    // Saving cleans the name, so "Kick/Low" becomes "Kick_Low". The second save of the same name
    // replaces the file without asking, as EQ files have no overwrite flag here.
    const auto saved = save_eq_file({"Kick/Low", "Filter 1: ON PK Fc 100 Hz"});
    EXPECT_EQ(saved.value(),
              (json{{"name", "Kick_Low"}, {"path", (folder / "Kick_Low.txt").string()}}));
    EXPECT_TRUE(save_eq_file({"Kick/Low", "second"}).has_value());
    EXPECT_EQ(read_text(folder / "Kick_Low.txt"), "second");

    EXPECT_EQ(load_eq_file({"Kick_Low"}).value(), (json{{"name", "Kick_Low"}, {"text", "second"}}));
    // Loading does not clean the name as saving does: it refuses the slash, so callers must pass
    // the name that the save returned.
    EXPECT_EQ(load_eq_file({"Kick/Low"}).error(), "Invalid file name: Kick/Low");

    const auto listed = list_eq_files().value();
    ASSERT_EQ(listed["files"].size(), 1u);
    const json& row = listed["files"][0];
    EXPECT_EQ(row["name"], "Kick_Low");
    EXPECT_EQ(row["path"], (folder / "Kick_Low.txt").string());
    // Six bytes is the length of "second", so the row describes the replaced content and not the
    // longer first text.
    EXPECT_EQ(row["bytes"], 6);
    EXPECT_GT(row["modified"].get<std::uint64_t>(), 0u);

    EXPECT_EQ(save_eq_file({"?", "x"}).value()["name"], "_");
    EXPECT_TRUE(fs::exists(folder / "_.txt"));
    // No temporary file is left behind by the replacing writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(EqFiles, LoadErrorsAndLossyText) {
    test::ScopedHome home;
    // The literal is split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be read as one oversized escape. The byte 0xFF is not valid UTF-8 and comes back as
    // U+FFFD, encoded as EF BF BD.
    home.write("home/Documents/QOR/EQ/bad.txt",
               "a\xff"
               "b");
    home.write("home/Documents/QOR/EQ/UPPER.TXT", "upper");
    EXPECT_EQ(load_eq_file({"bad"}).value()["text"],
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(load_eq_file({"UPPER"}).value(), (json{{"name", "UPPER"}, {"text", "upper"}}));
    EXPECT_EQ(load_eq_file({"missing"}).error(), "missing: No such file or directory (os error 2)");
    EXPECT_EQ(load_eq_file({".hidden"}).error(), "Invalid file name: .hidden");
    // Both strings need explicit lengths, or they would end at the NUL. The message is 19
    // characters of text plus the three of the name, which makes 22.
    EXPECT_EQ(load_eq_file({std::string("a\0b", 3)}).error(),
              std::string("Invalid file name: a\0b", 22));

    // bad.txt still exists, but without HOME the documents folder cannot be resolved, so loading
    // and listing both fail before they reach it.
    home.unset("HOME");
    EXPECT_EQ(load_eq_file({"bad"}).error(), "unknown path");
    EXPECT_EQ(list_eq_files().error(), "unknown path");
}

TEST(FirFiles, SaveAndLoadRoundTripEveryTap) {
    test::ScopedHome home;
    const fs::path folder = library(home) / "FIR";
    const auto taps = ramp_taps(512);
    const auto saved = save_fir_file({"Sub 80", taps});
    EXPECT_EQ(saved.value(),
              (json{{"name", "Sub 80"}, {"path", (folder / "Sub 80.txt").string()}}));
    // The file holds one number per line with CRLF endings, and whole numbers are written without
    // a decimal point.
    EXPECT_TRUE(read_text(folder / "Sub 80.txt").starts_with("-3\r\n-2.857143\r\n"));
    // Comparing all 512 taps exactly shows that the written digits are enough to get the same
    // float back, even though -2.857143 is a rounded text.
    EXPECT_EQ(load_fir_file({"Sub 80"}).value(),
              (json{{"name", "Sub 80"}, {"taps", taps_value(taps)}}));
    EXPECT_EQ(list_fir_files().value()["files"][0]["name"], "Sub 80");
}

TEST(FirFiles, SaveRefusesBadTapListsBeforeTouchingTheDisk) {
    test::ScopedHome home;
    struct Case {
        const char* name;
        std::vector<float> taps;
        const char* error;
    };
    // Spoils one tap in the middle of a list of the right length, so that only the value check can
    // refuse it.
    auto with = [](float value) {
        auto taps = ramp_taps(512);
        taps[100] = value;
        return taps;
    };
    // A wrong count and a non-finite value give different texts. For NaN and infinity the message
    // quotes the length 512, although the count itself is accepted.
    const Case cases[] = {
        {"511 taps", ramp_taps(511), "FIR needs 512 taps"},
        {"513 taps", ramp_taps(513), "FIR needs 512 taps"},
        {"no taps", {}, "FIR needs 512 taps"},
        {"NaN", with(std::numeric_limits<float>::quiet_NaN()), "FIR: length 512 is not supported"},
        {"infinity", with(std::numeric_limits<float>::infinity()),
         "FIR: length 512 is not supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save_fir_file({"x", c.taps}).error(), c.error) << c.name;
    }
    // Even the library folder is absent, so the taps are checked before any directory is created.
    EXPECT_FALSE(fs::exists(library(home)));
}

TEST(FirFiles, LoadIsLenient) {
    test::ScopedHome home;
    std::string six_hundred;
    // The file has 600 lines holding 0 to 599. Loading keeps the first 512, so the last tap kept,
    // index 511, has the value 511.
    for (int i = 0; i < 600; ++i) six_hundred += fmt::format("{}\r\n", i);
    home.write("home/Documents/QOR/FIR/long.txt", six_hundred);
    // Lines without a number are skipped, not reported one by one. With nothing left the count is
    // 0, and that is what the error names.
    home.write("home/Documents/QOR/FIR/empty.txt", "no numbers\r\nhere\r\n");
    const auto loaded = load_fir_file({"long"}).value();
    ASSERT_EQ(loaded["taps"].size(), 512u);
    EXPECT_EQ(loaded["taps"][511], 511.0);
    EXPECT_EQ(load_fir_file({"empty"}).error(), "empty: FIR file: length 0 is not supported");
    EXPECT_EQ(load_fir_file({"gone"}).error(), "gone: No such file or directory (os error 2)");
}

TEST(FirFiles, ParseText) {
    // Two numbers are enough for a full filter: the remaining 510 taps are filled with zeros. The
    // comma in "0,5" is read as a decimal point. Only a text without any number is refused.
    std::vector<float> expected(512, 0.0f);
    expected[0] = 1.0f;
    expected[1] = 0.5f;
    EXPECT_EQ(parse_fir_text({"1\n0,5"}).value(), (json{{"taps", taps_value(expected)}}));
    EXPECT_EQ(parse_fir_text({""}).error(), "FIR file: length 0 is not supported");
}

TEST(OutputPresets, SaveReadAndList) {
    test::ScopedHome home;
    const fs::path folder = library(home) / "Output Presets";
    const amp::DeviceState state = sample_state();
    const json saved = save_output_preset(preset_args("Top"), &state).value();
    EXPECT_EQ(saved, (json{{"name", "Top"}, {"path", (folder / "Top.sl").string()}}));

    // The expected file is built directly from channels[2], which shows that the channel argument
    // is a zero-based index and that the command writes the builder's bytes unchanged.
    const amp::Bytes expected_image = amp::build_speaker_preset(
        {" Acme ", "Line", "M12", "2-way", "n"}, state.name, state.channels[2]);
    const std::string written = read_text(folder / "Top.sl");
    EXPECT_EQ(written, std::string(expected_image.begin(), expected_image.end()));

    EXPECT_EQ(read_output_preset({"Top"}).value(),
              amp::speaker_preset_to_value(amp::parse_speaker_preset(expected_image).value()));

    // A file of 100 bytes is no valid preset, yet it must stay in the list with a null speaker, so
    // that one bad file does not hide itself or the others.
    home.write("home/Documents/QOR/Output Presets/short.sl", std::string(100, 'x'));
    const json listed = list_output_presets().value();
    EXPECT_EQ(listed["dir"], folder.string());
    ASSERT_EQ(listed["files"].size(), 2u);
    // Both files are written within moments of each other, so their order in the list is not
    // fixed. The rows are told apart by name instead of by position.
    for (const json& row : listed["files"]) {
        if (row["name"] == "Top") {
            EXPECT_EQ(row["speaker"], (json{{"brand", "Acme"},
                                            {"family", "Line"},
                                            {"model", "M12"},
                                            {"ways", "2-way"},
                                            {"firmware", 119}}));
            EXPECT_EQ(row["bytes"], 2669);
        } else {
            EXPECT_EQ(row["name"], "short");
            EXPECT_TRUE(row["speaker"].is_null());
        }
    }
}

TEST(OutputPresets, ExistingFileNeedsOverwrite) {
    test::ScopedHome home;
    const fs::path path = library(home) / "Output Presets" / "Top.sl";
    const amp::DeviceState first = sample_state();
    amp::DeviceState second = sample_state();
    // The two states differ only in this name, so a changed file after the overwrite can only come
    // from the second state.
    second.channels[2].speaker_name = "Other";
    const json saved = save_output_preset(preset_args("Top"), &first).value();
    const std::string before = read_text(path);

    // The error is the bare word "exists", without the file name. The file must be byte for byte
    // the same after the refusal.
    EXPECT_EQ(save_output_preset(preset_args("Top"), &second).error(), "exists");
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(save_output_preset(preset_args("Top", true), &second).value(), saved);
    EXPECT_NE(read_text(path), before);
}

TEST(OutputPresets, Errors) {
    test::ScopedHome home;
    const amp::DeviceState state = sample_state();
    // A null state means that no dump has been received, and the command answers with an error
    // instead of reading through the pointer.
    EXPECT_EQ(save_output_preset(preset_args("Top"), nullptr).error(), "No dump, please connect");
    SavePreset args = preset_args("Top");
    // Channels count from 0, so 4 would be a fifth channel. The message shows the number as it was
    // passed in.
    args.channel = 4;
    EXPECT_EQ(save_output_preset(args, &state).error(), "Ungültiger Kanal: 4");
    // Both refusals above come before the folder is made.
    EXPECT_FALSE(fs::exists(library(home)));

    home.write("home/Documents/QOR/Output Presets/tiny.sl", "abc");
    EXPECT_EQ(read_output_preset({"tiny"}).error(),
              "tiny: Lautsprecher-Preset: length 3 is not supported");
    EXPECT_EQ(read_output_preset({"none"}).error(), "none: No such file or directory (os error 2)");
    home.unset("HOME");
    // The name is checked before the folder is resolved.
    EXPECT_EQ(read_output_preset({".hidden"}).error(), "Invalid file name: .hidden");
    EXPECT_EQ(read_output_preset({"x"}).error(), "unknown path");
}

// The number is read from the three bytes at index 12 of the device text. In "Flow Amp 4x1119"
// these are "119"; the 1 at index 11 is not part of it.
TEST(OutputPresets, FirmwareNumberFromTheDeviceText) {
    struct Case {
        const char* device;
        std::optional<std::uint16_t> expected;
    };
    // A leading plus is accepted, so "+19" gives 19, and leading zeros are dropped, so "007" gives
    // 7. A minus, a blank, a letter or fewer than three bytes gives no number. In the last case
    // the three bytes are a two-byte letter followed by "1", which is no number either.
    const Case cases[] = {
        {"Flow Amp 4x1119", 119},
        {"Flow Amp 4x1+19", 19},
        {"Flow Amp 4x1007 rest", 7},
        {"Flow Amp 4x1V19", std::nullopt},
        {"Flow Amp 4x11-9", std::nullopt},
        {"Flow Amp 4x1 19", std::nullopt},
        {"Flow Amp 4x11", std::nullopt},
        {"Flow Amp 4x1-19", std::nullopt},
        {"Flow Amp 4x1\xC3\xA9"
         "1",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firmware_number(c.device), c.expected) << c.device;
    }
}

TEST(OutputPresets, SummaryTextsAreCutAndTrimmed) {
    test::ScopedHome home;
    // Brand, family, model and ways at bytes 0, 40, 80 and 120; the device text at 254.
    amp::Bytes image(amp::kSpeakerPresetSize, 0);
    // Copies raw bytes without a terminator. The end of a text is marked by the zeros already in
    // the image, so the texts must not run into the next field.
    const auto put = [&](std::size_t at, std::string_view text) {
        std::copy(text.begin(), text.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0, " ab\xC2\xA0");
    // The length 10 carries the NUL and the text behind it into the image. Everything after the
    // NUL has to be cut before trimming; what is left, " ab" and a no-break space, then becomes
    // "ab".
    put(40, std::string_view(" ab\xC2\xA0\0z\tc ", 10));
    // Trimming works on the ends only, so the tab inside stays while the blank after it goes.
    put(80, "z\tc ");
    put(120, "\tc");
    // The leading blank shifts the digits by one. Without trimming first, index 12 would start
    // "111" and the firmware would come out wrong instead of 119.
    put(254, " Flow Amp 4x1119 ");
    // Captures the image by reference and writes it anew on each call, so the second call sees the
    // shortened image.
    const auto file = [&] {
        return home.write("summary.sl", std::string(image.begin(), image.end()));
    };
    EXPECT_EQ(speaker_summary(file()),
              (SpeakerSummary{
                  .brand = "ab", .family = "ab", .model = "z\tc", .ways = "c", .firmware = 119}));
    // One byte less than the fixed size is enough to get no summary at all.
    image.pop_back();
    EXPECT_EQ(speaker_summary(file()), std::nullopt);
}

TEST(SystemPresets, SaveListAndRead) {
    test::ScopedHome home;
    const fs::path folder = library(home) / "System Presets";
    EXPECT_EQ(list_system_presets().value(),
              (json{{"dir", folder.string()}, {"files", json::array()}}));
    const amp::Bytes dump = sample_dump();
    // The colon is replaced and the blank after it is kept, which gives "Rack_ A".
    const json saved = save_system_preset({"Rack: A", false}, lookup_of(dump)).value();
    EXPECT_EQ(saved, (json{{"name", "Rack_ A"}, {"path", (folder / "Rack_ A.sd").string()}}));
    const std::string image = read_text(folder / "Rack_ A.sd");
    const amp::Bytes expected = amp::build_system_preset(dump).value();
    EXPECT_EQ(image, std::string(expected.begin(), expected.end()));

    const auto info = amp::parse_system_preset(expected).value().info;
    // Without a dump the preset can still be read. The flag compared is false then, which keeps
    // this empty list apart from one where a comparison found no difference.
    EXPECT_EQ(read_system_preset({"Rack_ A"}, lookup_of(std::nullopt)).value(),
              (json{{"preset", amp::system_preset_info_to_value(info)},
                    {"untransferable", json::array()},
                    {"compared", false}}));

    // Only the standby byte differs from the dump that was saved, so exactly one name is expected
    // in the list.
    amp::Bytes standby = dump;
    standby[amp::dump::kStandby] = 1;
    const json compared = read_system_preset({"Rack_ A"}, lookup_of(standby)).value();
    EXPECT_EQ(compared["untransferable"], json::array({"Standby"}));
    EXPECT_EQ(compared["compared"], true);
    EXPECT_EQ(list_system_presets().value()["files"][0]["name"], "Rack_ A");
}

TEST(SystemPresets, ForeignFirPartIsNamed) {
    test::ScopedHome home;
    amp::Bytes image = amp::build_system_preset(sample_dump()).value();
    // Flips one bit inside the FIR part and leaves the size unchanged, so the file still parses.
    image[amp::kSystemPresetFirOffset + 40] ^= 0x01;
    home.write("home/Documents/QOR/System Presets/fir.sd", std::string(image.begin(), image.end()));
    // FIR is named with and without a device dump, so this finding comes from the file alone and
    // needs no comparison.
    EXPECT_EQ(read_system_preset({"fir"}, lookup_of(std::nullopt)).value()["untransferable"],
              json::array({"FIR"}));
    EXPECT_EQ(read_system_preset({"fir"}, lookup_of(sample_dump())).value()["untransferable"],
              json::array({"FIR"}));
}

TEST(SystemPresets, Errors) {
    test::ScopedHome home;
    const fs::path path = library(home) / "System Presets" / "A.sd";
    EXPECT_EQ(save_system_preset({"A", false}, lookup_of(std::nullopt)).error(),
              "No dump, please connect");
    EXPECT_FALSE(fs::exists(library(home)));
    // This lookup fails itself, unlike lookup_of(std::nullopt), which succeeds without a dump. The
    // error has to be passed on as it is.
    const DumpLookup broken = [] {
        return Outcome<std::optional<amp::Bytes>>(std::unexpected("Sitzung nicht verfügbar"));
    };
    EXPECT_EQ(save_system_preset({"A", false}, broken).error(), "Sitzung nicht verfügbar");
    EXPECT_EQ(save_system_preset({"A", false}, lookup_of(amp::Bytes(10, 0))).error(),
              "Dump: length 10 is not supported");

    // ASSERT is used because the steps below need this file. The two device names have the same
    // length but different letters, so an overwrite shows in the content.
    ASSERT_TRUE(
        save_system_preset({"A", false}, lookup_of(sample_dump("First 4x1119 xx"))).has_value());
    const std::string before = read_text(path);
    EXPECT_EQ(save_system_preset({"A", false}, lookup_of(sample_dump("Other 4x1119 xx"))).error(),
              "exists");
    EXPECT_EQ(read_text(path), before);
    EXPECT_TRUE(
        save_system_preset({"A", true}, lookup_of(sample_dump("Other 4x1119 xx"))).has_value());
    EXPECT_NE(read_text(path), before);

    // The file is read before the device is looked up.
    EXPECT_EQ(read_system_preset({"gone"}, broken).error(),
              "gone: No such file or directory (os error 2)");
    // A.sd can be read, so the lookup is reached this time and its error comes through.
    EXPECT_EQ(read_system_preset({"A"}, broken).error(), "Sitzung nicht verfügbar");
    EXPECT_EQ(read_system_preset({"a/b"}, broken).error(), "Invalid file name: a/b");
    // With the failing lookup still in place, getting the length error shows that the file is also
    // parsed before the device is asked.
    home.write("home/Documents/QOR/System Presets/small.sd", "12345");
    EXPECT_EQ(read_system_preset({"small"}, broken).error(),
              "small: System Preset: length 5 is not supported");
}

// The answer of a read, or a note that it did not come within the bound. A read that hangs
// on a FIFO is released by opening and closing the FIFO's other end.
std::string answer_within_bound(const fs::path& place, const std::function<CommandResult()>& read) {
    std::promise<CommandResult> done;
    std::future<CommandResult> answer = done.get_future();
    // The thread uses done and read by reference, so it must be joined before this function
    // returns on either path.
    std::thread reader([&] { done.set_value(read()); });
    const bool answered = answer.wait_for(test::kPatience) == std::future_status::ready;
    // This has to come before join, which would otherwise wait forever. O_NONBLOCK keeps the open
    // from blocking in turn when no reader is there; closing the end again gives the released
    // reader an end of file.
    if (!answered) ::close(::open(place.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    reader.join();
    if (!answered) return "no answer within the bound: the read waits on the FIFO";
    const CommandResult result = answer.get();
    // The prefix "answered" keeps a successful read from matching an expected error text, so an
    // unexpected success shows up with its content.
    return result ? "answered " + result->dump() : result.error();
}

TEST(LibraryReads, AFifoOrAFolderInAFilesPlaceIsRefusedAtOnce) {
    test::ScopedHome home;
    struct Case {
        const char* name;
        const char* place;  // below the library
        bool fifo;          // else a folder
        std::function<CommandResult()> read;
        const char* error;
    };
    // A FIFO gets the library's own text without an error number, while a folder gives the
    // system's EISDIR text. The system preset case uses a lookup that succeeds, so no lookup error
    // can stand in for the refusal.
    const Case cases[] = {
        {"EQ file, FIFO", "EQ/pipe.txt", true, [] { return load_eq_file({"pipe"}); },
         "pipe: Not a regular file"},
        {"EQ file, folder", "EQ/folder.txt", false, [] { return load_eq_file({"folder"}); },
         "folder: Is a directory (os error 21)"},
        {"FIR file, FIFO", "FIR/pipe.txt", true, [] { return load_fir_file({"pipe"}); },
         "pipe: Not a regular file"},
        {"output preset, FIFO", "Output Presets/pipe.sl", true,
         [] { return read_output_preset({"pipe"}); }, "pipe: Not a regular file"},
        {"system preset, FIFO", "System Presets/pipe.sd", true,
         [] { return read_system_preset({"pipe"}, lookup_of(std::nullopt)); },
         "pipe: Not a regular file"},
    };
    for (const auto& c : cases) {
        const fs::path place = library(home) / c.place;
        // For a FIFO only the parent is made, because mkfifo needs the last name to be free. For a
        // folder case the place itself becomes a directory. Parents left by an earlier case are no
        // error.
        fs::create_directories(c.fifo ? place.parent_path() : place);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0) << c.name;
        }
        EXPECT_EQ(answer_within_bound(place, c.read), c.error) << c.name;
    }
}

}  // namespace
}  // namespace qor
