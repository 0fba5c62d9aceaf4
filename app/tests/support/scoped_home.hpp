// A temporary HOME for tests: HOME, TMPDIR and the XDG variables point into a fresh
// folder for the fixture's lifetime, and are restored (and the folder removed) after.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::test {

// Points the process's environment into a fresh folder and puts it back on destruction. The
// constructor makes the folder, then changes variables through set() and unset(), which first have
// remember() keep the earlier value; the destructor replays those values and deletes the folder.
// The environment is shared by the whole process, so construct it before starting threads that
// read these variables.
class ScopedHome {
public:
    ScopedHome() {
        // Resolved before TMPDIR changes below, so an instance made while another lives gets its
        // folder inside the outer one's temp().
        std::string pattern = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(temp());
        set("HOME", home().string());
        set("TMPDIR", temp().string());
        unset("XDG_CONFIG_HOME");
        unset("XDG_DATA_HOME");
    }

    // A copy would restore the variables and remove the folder a second time.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    ~ScopedHome() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path temp() const { return root_ / "tmp"; }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

    // Writes a file below the root (folders created), for fixtures.
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::string_view text) const {
        // An absolute argument would replace root_ here and land outside the folder.
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    void remember(const std::string& name) {
        // The first value wins: with HOME=/a, set() to /b and then /c still restores /a.
        if (saved_.contains(name)) return;
        const char* value = ::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::filesystem::path root_;
    // nullopt marks a variable that was not set, which is unset again rather than left empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qor::test
