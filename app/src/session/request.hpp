// The messages from the commands to a session worker. A request owns what it carries;
// one that the worker does not act on is dropped, which closes any reply channel in it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "amp/frame.hpp"
#include "network/discovery.hpp"
#include "platform/channel.hpp"
#include "session/jobs.hpp"

namespace qor {

struct SessionRequest {
    struct Connect {
        std::uint32_t ip = 0;
    };
    struct Disconnect {
        std::uint32_t ip = 0;
    };
    struct Write {
        std::uint32_t ip = 0;
        amp::AmpMessage message;
    };
    struct Search {
        SearchReply reply;  // one list of FoundAmp
    };
    struct Backup {
        std::uint32_t ip = 0;
        ReplySender<BackupResult> reply;
    };
    struct Upload {
        UploadKind kind = UploadKind::Restore;
        std::uint32_t ip = 0;
        UploadParts parts;
        ReplySender<UploadResult> reply;
        std::optional<FirCheck> check{};  // a FIR upload's read-back
    };

    // The tag is the variant's index: Connect 0 ... Upload 5.
    using Variant = std::variant<Connect, Disconnect, Write, Search, Backup, Upload>;
    Variant value;

    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    SessionRequest(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design
};

}  // namespace qor
