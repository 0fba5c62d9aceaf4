/*
 * Starts the worker thread, hands it requests and ends it. The handle and the thread share the
 * wake-up, stop flag, registry and counters, while the socket and the receiving end of the channel
 * move into the thread. Requests and the stop flag are put in place before the wake-up is raised,
 * so a woken worker can find them.
 */
#include "session/session.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/texts.hpp"

namespace qor {

Outcome<SessionHandle> SessionHandle::start(EventSink& sink, std::uint32_t local_ip, Clock& clock) {
    auto socket = bind_amp_socket(local_ip);
    if (!socket) return std::unexpected(socket.error());
    if (auto on = socket->enable_broadcast(); !on) return std::unexpected(on.error());

    auto wakeup = Wakeup::create();
    if (!wakeup) {
        return std::unexpected(
            fmt::format("Sitzung konnte nicht gestartet werden: {}", wakeup.error()));
    }
    auto shared_wakeup = std::make_shared<const Wakeup>(std::move(*wakeup));
    auto [sender, receiver] = make_request_channel<SessionRequest>();
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto registry = std::make_shared<AmpRegistry>();
    auto counters = std::make_shared<SessionCounters>();
    // Built before the thread: if the start throws, the handle's destructor finds no joinable
    // thread and skips the join.
    SessionHandle handle(std::move(sender), shared_wakeup, stop_flag, registry, local_ip, counters);
    try {
        handle.thread_ =
            std::thread(session_thread_main, SessionParts{.sink = sink,
                                                          .clock = clock,
                                                          .socket = std::move(*socket),
                                                          .stop_flag = stop_flag,
                                                          .requests = std::move(receiver),
                                                          .wakeup = shared_wakeup,
                                                          .registry = registry,
                                                          .counters = counters});
    } catch (const std::system_error& e) {
        // The parts (and with them the socket) are gone with the failed start.
        return std::unexpected(fmt::format("Sitzung konnte nicht gestartet werden: {}", e.what()));
    }
    return handle;
}

SessionHandle& SessionHandle::operator=(SessionHandle&& other) noexcept {
    if (this != &other) {
        // The old worker must be joined first, since assigning over a joinable std::thread
        // terminates the program.
        stop();
        requests_ = std::move(other.requests_);
        wakeup_ = std::move(other.wakeup_);
        stop_flag_ = std::move(other.stop_flag_);
        thread_ = std::move(other.thread_);
        registry_ = std::move(other.registry_);
        local_ip_ = other.local_ip_;
        counters_ = std::move(other.counters_);
    }
    return *this;
}

SessionHandle::~SessionHandle() { stop(); }

bool SessionHandle::send(SessionRequest request) const {
    // A refused request returns before the wake-up, as nobody is left to wake. The handle must not
    // be moved-from, because wakeup_ would be null.
    if (!requests_.send(std::move(request))) return false;
    wakeup_->raise();
    return true;
}

// A moved-from handle has no counters and reads as finished.
bool SessionHandle::finished() const { return !counters_ || counters_->finished.load(); }

// Blocks until the worker returns, so it must not run on the worker's own thread, which cannot
// join itself.
void SessionHandle::stop() {
    // Null after a move; wakeup_ moves along with it, so this test covers both.
    if (stop_flag_) {
        stop_flag_->store(true);
        wakeup_->raise();
    }
    // After the first join the thread is no longer joinable, which makes a repeated stop()
    // harmless.
    if (thread_.joinable()) thread_.join();
}

std::thread::native_handle_type SessionHandle::native_thread() { return thread_.native_handle(); }

Outcome<bool> search_through(const std::optional<SessionHandle>& session, std::uint32_t local_ip,
                             SearchReply reply) {
    if (!session || session->local_ip() != local_ip || session->finished()) return false;
    // The worker may end between the finished() test and this send, so a refusal here is an error
    // and not the plain false of having no session.
    if (!session->send(SessionRequest::Search{std::move(reply)})) {
        return std::unexpected(std::string(kSessionEnded));
    }
    return true;
}

}  // namespace qor
