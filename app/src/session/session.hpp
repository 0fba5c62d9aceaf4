// A running network session: the worker thread on one local address and what the
// commands keep of it.
//
//   auto session = SessionHandle::start(sink, local_ip);        // or an error text
//   session->send(SessionRequest::Connect{device_ip});          // false: worker gone
//   auto [reply, answer] = make_reply_channel<BackupResult>();
//   session->send(SessionRequest::Backup{device_ip, std::move(reply)});
//   auto image = answer.receive_until(clock, clock.now() + 600s);
//   session->registry().devices();  session->registry().snapshot(device_ip);
//   session->stop();                                            // every amp "disconnected"
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "network/discovery.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"
#include "platform/texts.hpp"
#include "session/registry.hpp"
#include "session/request.hpp"
#include "session/worker.hpp"

namespace qor {

class SessionHandle {
public:
    // Binds local_ip:45454 (bind_amp_socket), enables broadcast, creates the channel, the
    // stop flag and an empty registry, and starts the worker thread. Errors: the bind
    // texts, the system's text (broadcast), "Sitzung konnte nicht gestartet werden: {}"
    // (no thread, or no wake-up descriptor).
    // The sink and the clock must outlive the session.
    static Outcome<SessionHandle> start(EventSink& sink, std::uint32_t local_ip,
                                        Clock& clock = steady_clock());

    SessionHandle(SessionHandle&&) noexcept = default;
    SessionHandle& operator=(SessionHandle&& other) noexcept;
    ~SessionHandle();  // stop()

    // Hands the request to the worker; false (the request dropped, any reply channel in
    // it closed) once the worker has ended: "Sitzung ist beendet".
    bool send(SessionRequest request) const;

    // True once the worker has ended (stopped, or the socket failed).
    bool finished() const;

    // Sets the stop flag and waits for the worker, which first removes every amplifier
    // from the registry and reports it "disconnected". Idempotent.
    void stop();

    AmpRegistry& registry() const { return *registry_; }
    std::uint32_t local_ip() const { return local_ip_; }
    const SessionCounters& counters() const { return *counters_; }
    // The worker's thread, e.g. for its CPU clock (empty once stopped).
    std::thread::native_handle_type native_thread();

private:
    SessionHandle(RequestSender<SessionRequest> requests, std::shared_ptr<const Wakeup> wakeup,
                  std::shared_ptr<std::atomic<bool>> stop_flag,
                  std::shared_ptr<AmpRegistry> registry, std::uint32_t local_ip,
                  std::shared_ptr<SessionCounters> counters)
        : requests_(std::move(requests)),
          wakeup_(std::move(wakeup)),
          stop_flag_(std::move(stop_flag)),
          registry_(std::move(registry)),
          local_ip_(local_ip),
          counters_(std::move(counters)) {}

    RequestSender<SessionRequest> requests_;
    std::shared_ptr<const Wakeup> wakeup_;
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::thread thread_;
    std::shared_ptr<AmpRegistry> registry_;
    std::uint32_t local_ip_ = 0;
    std::shared_ptr<SessionCounters> counters_;
};

// For DiscoveryHost::search_through_session, under the command lock: when `session` is
// bound to local_ip and still runs, hands it SessionRequest::Search{reply} and answers
// true ("Sitzung ist beendet" when that fails); false when there is no such session.
Outcome<bool> search_through(const std::optional<SessionHandle>& session, std::uint32_t local_ip,
                             SearchReply reply);

}  // namespace qor
