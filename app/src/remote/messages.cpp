#include "remote/messages.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace qor {
namespace {

using nlohmann::json;

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the parsed value takes of the heap, roughly, in glibc's blocks: a value's place in
// an array (with the array's spare room), a member's tree node, and what a string, an
// object or an array holds apart from them.
constexpr std::size_t kArrayPlaceBytes = 2 * sizeof(json);
constexpr std::size_t kMemberBytes = 96;
constexpr std::size_t kStringBytes = 48;
constexpr std::size_t kObjectBytes = 64;
constexpr std::size_t kArrayBytes = 32;
constexpr std::size_t kShortString = 15;  // held inside the string itself

// The heap a message's parsed value may take: a few times the message, so that no shape of
// text makes its value many times larger than itself; small messages have room to spare.
constexpr std::size_t kValueBytesPerByte = 4;
constexpr std::size_t kValueBytesAtLeast = kLargeMessageBytes;

// Builds the value like the library's own DOM parser, but refuses duplicate member names,
// nesting beyond the limit and a value beyond its heap budget as soon as it meets them.
class StrictBuilder {
public:
    StrictBuilder(json& root, std::size_t budget) : root_(root), budget_(budget) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) {
        return charge(kStringBytes + heap_of(value)) && add(std::move(value));
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return charge(kObjectBytes) && open(json::object()); }
    bool start_array(std::size_t) { return charge(kArrayBytes) && open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        json& object = *stack_.back();
        if (object.contains(name)) return false;
        if (!charge(kMemberBytes + heap_of(name))) return false;
        member_ = &object[name];
        return true;
    }

    bool over_budget() const { return over_budget_; }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    json* place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool add(json value) {
        if (!stack_.empty() && stack_.back()->is_array() && !charge(kArrayPlaceBytes)) return false;
        place(std::move(value));
        return true;
    }

    static std::size_t heap_of(const json::string_t& text) {
        return text.capacity() > kShortString ? text.capacity() + 1 : 0;
    }

    bool charge(std::size_t bytes) {
        if (bytes > budget_ - spent_) {
            over_budget_ = true;
            return false;
        }
        spent_ += bytes;
        return true;
    }

    bool open(json container) {
        if (!stack_.empty() && stack_.back()->is_array() && !charge(kArrayPlaceBytes)) return false;
        if (stack_.size() >= kMaxNesting) return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    const std::size_t budget_;
    std::size_t spent_ = 0;
    bool over_budget_ = false;
    std::vector<json*> stack_;
    json* member_ = nullptr;
};

// The request's parts are moved out of the parsed value: a large args is not copied.
std::optional<Request> request_from(json* id, json* cmd, json* args) {
    if (!id || !cmd || !id->is_number_unsigned() || !cmd->is_string()) return std::nullopt;
    return Request{id->get<std::uint64_t>(), std::move(cmd->get_ref<json::string_t&>()),
                   args ? std::move(*args) : json()};
}

json* member(json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A text message read: the request, or why it is none.
struct Reading {
    std::optional<Request> request;
    std::optional<std::uint64_t> too_large{};  // the id of a request beyond the heap budget
};

Reading read_message(std::string_view text) {
    json root;
    StrictBuilder builder(root, std::max(kValueBytesAtLeast, text.size() * kValueBytesPerByte));
    if (!json::sax_parse(text, &builder, json::input_format_t::json, true)) {
        if (!builder.over_budget()) return {};
        // The page writes the id first: a request it cannot have is answered by its id.
        const json* id = root.is_object()                   ? member(root, "id")
                         : root.is_array() && !root.empty() ? &root[0]
                                                            : nullptr;
        if (!id || !id->is_number_unsigned()) return {};
        return {std::nullopt, id->get<std::uint64_t>()};
    }
    if (root.is_object()) {
        return {request_from(member(root, "id"), member(root, "cmd"), member(root, "args"))};
    }
    if (root.is_array() && (root.size() == 2 || root.size() == 3)) {
        return {request_from(&root[0], &root[1], root.size() == 3 ? &root[2] : nullptr)};
    }
    return {};
}

// The turn of the large messages.
std::mutex& large_message_turn() {
    static std::mutex turn;
    return turn;
}

// Parses the text in its turn and releases it; `then` gets the request, or nothing.
// A text that cannot even be parsed (out of memory) is answered as unreadable, so the
// tablet's session goes on.
template <class Then>
std::string with_parsed(std::string text, Then then) {
    try {
        const bool large = text.size() > kLargeMessageBytes;
        std::unique_lock<std::mutex> turn;
        if (large) turn = std::unique_lock(large_message_turn());
        std::string reply;
        {
            Reading reading = read_message(text);
            std::string().swap(text);
            if (reading.request) {
                reply = then(*reading.request);
            } else if (reading.too_large) {
                reply = remote_reply_text(*reading.too_large,
                                          command_error(std::string(kRequestTooLarge)));
            } else {
                reply = invalid_request_reply();
            }
        }
        // A parsed large message lay in many small blocks of this thread's heap; they go
        // back to the system, or the next one, parsed on another thread, would add to them.
        if (large) ::malloc_trim(0);
        return reply;
    } catch (const std::exception&) {
        return invalid_request_reply();
    }
}

}  // namespace

std::optional<Request> parse_request(std::string_view text) { return read_message(text).request; }

std::string remote_reply_text(std::uint64_t id, const CommandResult& outcome) {
    return command_reply_text(outcome, id);
}

std::string invalid_request_reply() {
    return dump(json{{"error", kInvalidRequest}, {"id", nullptr}});
}

std::string task_panicked_text(std::uint64_t task, const char* message) {
    if (!message) return fmt::format("task {} panicked", task);
    return fmt::format("task {} panicked with message {}", task, dump(json(message)));
}

std::string task_cancelled_text(std::uint64_t task) {
    return fmt::format("task {} was cancelled", task);
}

std::uint64_t next_task_number() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

std::string run_request(const RemoteCommandHandler& handler, const Request& request,
                        std::uint64_t task) {
    try {
        if (!handler) {
            return remote_reply_text(request.id,
                                     command_error(fmt::format(kUnknownCommand, request.cmd)));
        }
        return remote_reply_text(request.id, handler(request.cmd, request.args));
    } catch (const std::exception& e) {
        return remote_reply_text(request.id, command_error(task_panicked_text(task, e.what())));
    } catch (...) {
        return remote_reply_text(request.id, command_error(task_panicked_text(task, nullptr)));
    }
}

std::string answer_text_message(const RemoteCommandHandler& handler, std::string text,
                                std::uint64_t task,
                                const std::function<void(const Request&)>& parsed) {
    return with_parsed(std::move(text), [&](const Request& request) {
        if (parsed) parsed(request);
        return run_request(handler, request, task);
    });
}

std::string cancelled_reply(std::string text, std::uint64_t task) {
    return with_parsed(std::move(text), [&](const Request& request) {
        return remote_reply_text(request.id, command_error(task_cancelled_text(task)));
    });
}

}  // namespace qor
