/*
 * Runs simulated amplifiers on UDP sockets, with one thread for all of them. run() waits in
 * poll(), hands each datagram to on_datagram() or drain_listener(), and then lets tick() send what
 * has come due. A datagram is acknowledged first; the message it completes then goes to
 * on_message(). Other threads look in through the accessors: each SimAmp and each Recorder has a
 * lock of its own, and settle() waits for a turn in which nothing was left to read. An amplifier's
 * Faults bend its acknowledgements, replies and backups on the way.
 */
#include "amp_sim/sim.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace amp_sim {

namespace {

// Larger than any UDP datagram over IPv4, so nothing received is cut.
constexpr std::size_t kReceiveBuffer = 65536;
constexpr std::size_t kDrainPerTurn = 64;  // datagrams per socket per turn, for fairness
constexpr milliseconds kIdleWait{100};

std::uint64_t key_of(Endpoint e) { return (static_cast<std::uint64_t>(e.ip) << 16) | e.port; }

sockaddr_in to_sockaddr(Endpoint e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.ip);
    a.sin_port = htons(e.port);
    return a;
}

// Does not wait, since callers may hold an amplifier's lock. If the socket's buffer is full, the
// datagram is lost and the result is false.
bool send_to(int fd, Endpoint to, ByteView bytes) {
    const sockaddr_in a = to_sockaddr(to);
    const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return n == static_cast<ssize_t>(bytes.size());
}

std::string system_text(int error) { return std::strerror(error); }

std::expected<int, std::string> bind_socket(std::uint32_t ip, std::uint16_t port) {
    const Endpoint where{ip, port};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", where.text(), system_text(errno)));
    const int on = 1;
    // The amplifier sockets share their port with the wildcard search listeners of every
    // simulator on the machine.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = to_sockaddr(where);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // close() may overwrite errno, so it is kept first.
        const int error = errno;
        ::close(fd);
        return std::unexpected(fmt::format("{}: {}", where.text(), system_text(error)));
    }
    return fd;
}

// The datagrams of a reply after the switches for wrong lengths, sums and segments.
std::vector<Bytes> shape_reply(Message reply, const Faults& faults) {
    if (auto it = faults.reply_length.find(reply.function()); it != faults.reply_length.end()) {
        // Done before encoding, so the length field and the sum fit the new size and only the size
        // itself is wrong.
        reply.payload.resize(it->second, 0);
    }
    std::vector<Bytes> datagrams = encode_datagrams(reply);
    if (datagrams.empty()) return datagrams;
    // The last byte of the last datagram is the body's sum, and flipping all its bits is sure to
    // change it.
    if (faults.bad_sum) datagrams.back().back() ^= 0xFF;
    if (datagrams.size() < 2) return datagrams;
    std::vector<Bytes> out;
    switch (faults.segments) {
        case SegmentGame::none:
            return datagrams;
        case SegmentGame::out_of_order:
            // Segment 1 stays first, because a Joiner refuses segments that come before it: four
            // segments go out as 1, 4, 3, 2.
            out.push_back(datagrams.front());
            out.insert(out.end(), datagrams.rbegin(), datagrams.rend() - 1);
            return out;
        case SegmentGame::duplicated:
            for (const Bytes& d : datagrams) {
                out.push_back(d);
                out.push_back(d);
            }
            return out;
        case SegmentGame::start_missing:
            return {datagrams.begin() + 1, datagrams.end()};
        case SegmentGame::end_missing:
            return {datagrams.begin(), datagrams.end() - 1};
        case SegmentGame::start_last:
            out.assign(datagrams.begin() + 1, datagrams.end());
            out.push_back(datagrams.front());
            return out;
    }
    return datagrams;
}

// Lays one packet out as count, index and length, two bytes each, then kPacketData bytes of the
// image. index counts from 1. data_len is only written into the header: the image bytes are copied
// whatever it says, and places past the image's end stay 0.
Bytes backup_payload(ByteView image, std::uint16_t count, std::uint16_t index,
                     std::uint16_t data_len) {
    Bytes p(kPacketBytes, 0);
    const auto put16 = [&p](std::size_t at, std::uint16_t v) {
        p[at] = static_cast<std::uint8_t>(v);
        p[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(0, count);
    put16(2, index);
    put16(4, data_len);
    const std::size_t from = (static_cast<std::size_t>(index) - 1) * kPacketData;
    for (std::size_t i = 0; i < kPacketData && from + i < image.size(); ++i) {
        p[6 + i] = image[from + i];
    }
    return p;
}

std::uint16_t read16(ByteView b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::string Endpoint::text() const { return fmt::format("{}:{}", ipv4_text(ip), port); }

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t ip = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        const char* start = p;
        unsigned value = 0;
        auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || next == start || next - start > 3 || value > 255) {
            return std::nullopt;
        }
        if (next - start > 1 && *start == '0') return std::nullopt;
        ip = (ip << 8) | value;
        p = next;
    }
    if (p != end) return std::nullopt;
    return ip;
}

std::string ipv4_text(std::uint32_t ip) {
    return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

bool Datagram::is_ack() const {
    const auto header = read_header(bytes);
    return header && header->ack != 0;
}

// ---------------------------------------------------------------- Recorder

std::vector<Datagram> Recorder::datagrams() const {
    std::lock_guard lock(mutex_);
    return datagrams_;
}

std::vector<Received> Recorder::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<Received> Recorder::messages(std::uint16_t code) const {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const Received& r : messages_) {
        if (r.message.code == code) out.push_back(r);
    }
    return out;
}

std::size_t Recorder::count(std::uint16_t code) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(messages_.begin(), messages_.end(),
                      [code](const Received& r) { return r.message.code == code; }));
}

void Recorder::clear() {
    std::lock_guard lock(mutex_);
    datagrams_.clear();
    messages_.clear();
    joiners_.clear();
}

bool Recorder::wait_for(std::uint16_t code, std::size_t n, milliseconds timeout) const {
    return wait_until(
        [code, n](const std::vector<Received>& all) {
            return static_cast<std::size_t>(std::count_if(
                       all.begin(), all.end(),
                       [code](const Received& r) { return r.message.code == code; })) >= n;
        },
        timeout);
}

// done runs under the recorder's lock, so it has to work with the list it is given and not call
// the recorder. The result is done's last answer, so a timeout gives false unless the condition
// was met just then.
bool Recorder::wait_until(const std::function<bool(const std::vector<Received>&)>& done,
                          milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
}

// Keeps each datagram as it came, acknowledgements and malformed ones too, but lists a message
// only when its last segment completes it. Waiters are woken after the lock is released, so they
// can take it at once.
void Recorder::record(TimePoint time, Endpoint from, ByteView bytes) {
    {
        std::lock_guard lock(mutex_);
        datagrams_.push_back(Datagram{time, from, Bytes(bytes.begin(), bytes.end())});
        const auto header = read_header(bytes);
        if (header && header->ack == 0) {
            // One Joiner for each sender, so segments of two senders that arrive mixed do not
            // disturb each other.
            if (auto message = joiners_[key_of(from)].feed(bytes)) {
                messages_.push_back(Received{time, from, std::move(*message)});
            }
        }
    }
    changed_.notify_all();
}

// ---------------------------------------------------------------- SimAmp

struct SimAmp::Backup {
    std::vector<Bytes> datagrams;
    std::size_t next = 0;  // the datagram in flight
    // Sends of the datagram in flight, the first included.
    int tries = 0;
    TimePoint resend_at;
    Endpoint to;
};

SimAmp::SimAmp(const AmpConfig& config, std::uint32_t ip, int socket)
    : ip_(ip), socket_(socket), machine_name_(config.machine_name) {
    const std::string name =
        config.name.empty() ? fmt::format("SimAmp-4x800-{:03}", ip & 255) : config.name;
    dump_ = config.dump ? *config.dump : default_dump(name);
    image_ = config.image ? *config.image : default_image();
    fir_.fill(neutral_fir_block());
    heartbeat_ = default_heartbeat(config.heartbeat_fan);
    faults_ = config.faults;
}

SimAmp::~SimAmp() {
    if (socket_ >= 0) ::close(socket_);
}

namespace {

template <class T>
T copy_locked(std::mutex& mutex, const T& field) {
    std::lock_guard lock(mutex);
    return field;
}

template <class T>
void store_locked(std::mutex& mutex, T& field, T value) {
    std::lock_guard lock(mutex);
    field = std::move(value);
}

}  // namespace

Bytes SimAmp::dump() const { return copy_locked(mutex_, dump_); }
void SimAmp::set_dump(Bytes dump) { store_locked(mutex_, dump_, std::move(dump)); }
Bytes SimAmp::image() const { return copy_locked(mutex_, image_); }
void SimAmp::set_image(Bytes image) { store_locked(mutex_, image_, std::move(image)); }
Bytes SimAmp::fir_block(std::size_t channel) const { return copy_locked(mutex_, fir_).at(channel); }
void SimAmp::set_fir_block(std::size_t channel, Bytes block) {
    std::lock_guard lock(mutex_);
    fir_.at(channel) = std::move(block);
}
Bytes SimAmp::heartbeat() const { return copy_locked(mutex_, heartbeat_); }
void SimAmp::set_heartbeat(Bytes hb) { store_locked(mutex_, heartbeat_, std::move(hb)); }

// The name lives in the Dump alone, so set_dump() and a client's write of code 0x013C change it.
std::string SimAmp::name() const {
    std::lock_guard lock(mutex_);
    return get_text(dump_, 0, 32);
}

std::string SimAmp::machine_name() const { return machine_name_; }

std::string SimAmp::mac() const {
    return fmt::format("02:51:4D:{:02X}:{:02X}:{:02X}", (ip_ >> 16) & 255, (ip_ >> 8) & 255,
                       ip_ & 255);
}

Faults SimAmp::faults() const { return copy_locked(mutex_, faults_); }
void SimAmp::set_faults(Faults faults) { store_locked(mutex_, faults_, std::move(faults)); }

void SimAmp::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    faults_.mode = mode;
}

AmpStats SimAmp::stats() const { return copy_locked(mutex_, stats_); }

bool SimAmp::backup_running() const {
    std::lock_guard lock(mutex_);
    return backup_ != nullptr;
}

std::optional<Endpoint> SimAmp::peer() const { return copy_locked(mutex_, peer_); }

// Sends the segments one after another without waiting for acknowledgements, and bypasses the
// faults. On false, earlier segments may already have gone out.
bool SimAmp::send(const Message& message, std::optional<Endpoint> to) {
    const std::vector<Bytes> datagrams = encode_datagrams(message);
    if (datagrams.empty()) return false;
    for (const Bytes& d : datagrams) {
        if (!send_raw(d, to)) return false;
    }
    return true;
}

// Without a target, goes to the last sender in peer_, or fails if there was none yet. peer() takes
// the lock, so no caller may hold it.
bool SimAmp::send_raw(ByteView datagram, std::optional<Endpoint> to) {
    if (!to) to = peer();
    if (!to) return false;
    return send_to(socket_, *to, datagram);
}

bool SimAmp::send_stray_ack(std::uint8_t count, std::uint8_t index) {
    const Bytes ack{0x03, 0xD9, 0, 0, count, 0, 0, index, 1, 0};
    return send_raw(ack);
}

// Returns how many were held, not how many got through; a failed one is not kept for another try.
std::size_t SimAmp::send_held_acks() {
    std::lock_guard lock(mutex_);
    for (const auto& [to, ack] : held_acks_) {
        if (send_to(socket_, to, ack)) ++stats_.acks_sent;
    }
    const std::size_t sent = held_acks_.size();
    held_acks_.clear();
    return sent;
}

std::size_t SimAmp::held_acks() const {
    std::lock_guard lock(mutex_);
    return held_acks_.size();
}

// ---------------------------------------------------------------- Simulator

struct SimulatorImpl {
    struct LateAck {
        TimePoint due;
        SimAmp* amp;
        Endpoint to;
        Bytes bytes;
    };

    SimConfig config;
    TimePoint started = SimClock::now();  // the music's time 0
    std::vector<std::unique_ptr<SimAmp>> amps;
    Recorder searches;
    int listener = -1;
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::vector<LateAck> late_acks;  // the thread's own
    // settle(): the calls so far, and the latest call that a quiet turn has answered.
    std::mutex quiet_mutex;
    std::condition_variable quiet_changed;
    std::uint64_t quiet_asked = 0;
    std::uint64_t quiet_seen = 0;
    // One buffer for all sockets: a view into it holds only until the next receive().
    Bytes buffer = Bytes(kReceiveBuffer);

    // The thread must end first, since it polls these descriptors and uses the amplifiers. start()
    // also comes here after an error, when no thread is running and stop() returns at once.
    ~SimulatorImpl() {
        stop();
        if (listener >= 0) ::close(listener);
        if (wake >= 0) ::close(wake);
    }

    // Sets the flag before the write, so the thread, woken out of poll(), finds it. A second call
    // finds no thread to join.
    void stop() {
        if (!thread.joinable()) return;
        stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        thread.join();
        // With the mutex taken, a settle() call cannot be between its check of stopping and its
        // wait, where the notification would miss it.
        std::lock_guard lock(quiet_mutex);
        quiet_changed.notify_all();
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stopping) {
            // The order is wake, the listener if there is one, then the amplifiers; after poll(),
            // at steps through the results in the same order.
            fds.clear();
            fds.push_back({wake, POLLIN, 0});
            if (listener >= 0) fds.push_back({listener, POLLIN, 0});
            for (const auto& amp : amps) fds.push_back({amp->socket_, POLLIN, 0});
            // Read before poll(), so that datagrams queued before the settle() call show in this
            // turn. With a call open, poll() does not sleep.
            const std::uint64_t asked = settle_asked();
            ::poll(fds.data(), fds.size(), asked > 0 ? 0 : wait_ms());
            if (fds[0].revents & POLLIN) {
                // Reading sets the eventfd back to 0; otherwise poll() would return at once from
                // then on.
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake, &count, sizeof count);
            }
            bool quiet = true;
            std::size_t at = 1;
            if (listener >= 0 && (fds[at++].revents & POLLIN)) {
                quiet = false;
                drain_listener();
            }
            for (const auto& amp : amps) {
                if (fds[at++].revents & POLLIN) {
                    quiet = false;
                    drain(*amp);
                }
            }
            tick(SimClock::now());
            // Answers only the calls counted before poll(); one made since then waits for another
            // quiet turn.
            if (quiet && asked > 0) settled(asked);
        }
    }

    // The latest settle() call not yet answered, else 0.
    std::uint64_t settle_asked() {
        std::lock_guard lock(quiet_mutex);
        return quiet_asked > quiet_seen ? quiet_asked : 0;
    }

    void settled(std::uint64_t asked) {
        std::lock_guard lock(quiet_mutex);
        quiet_seen = asked;
        quiet_changed.notify_all();
    }

    // True once the thread has gone through a turn with nothing to read after this call. Due times
    // are not waited for: a delayed acknowledgement or a backup's resend may still be to come.
    // False on a timeout and after stop().
    bool settle(milliseconds timeout) {
        std::unique_lock lock(quiet_mutex);
        const std::uint64_t call = ++quiet_asked;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        quiet_changed.wait_for(lock, timeout, [&] { return quiet_seen >= call || stopping; });
        return quiet_seen >= call;
    }

    int wait_ms() {
        const TimePoint now = SimClock::now();
        TimePoint next = now + kIdleWait;
        for (const LateAck& a : late_acks) next = std::min(next, a.due);
        for (const auto& amp : amps) {
            std::lock_guard lock(amp->mutex_);
            if (amp->backup_) next = std::min(next, amp->backup_->resend_at);
        }
        if (next <= now) return 0;
        // Rounded up: with 0.4 ms left, rounding down would give 0 and the thread would spin until
        // the deadline.
        return static_cast<int>(std::chrono::ceil<milliseconds>(next - now).count());
    }

    // Nothing means an empty queue or an error, and ends the caller's loop. An empty datagram
    // counts as received, with size 0.
    std::optional<std::pair<Endpoint, std::size_t>> receive(int fd) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 || from.sin_family != AF_INET) return std::nullopt;
        return std::pair{Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)},
                         static_cast<std::size_t>(n)};
    }

    void drain(SimAmp& amp) {
        // What is left after kDrainPerTurn keeps the socket readable, so the next poll() returns
        // at once and that turn does not count as quiet.
        for (std::size_t i = 0; i < kDrainPerTurn; ++i) {
            const auto got = receive(amp.socket_);
            if (!got) return;
            on_datagram(amp, got->first, ByteView(buffer.data(), got->second), SimClock::now());
        }
    }

    void drain_listener() {
        for (std::size_t i = 0; i < kDrainPerTurn; ++i) {
            const auto got = receive(listener);
            if (!got) return;
            const ByteView bytes(buffer.data(), got->second);
            const Endpoint from = got->first;
            const TimePoint now = SimClock::now();
            search(from, bytes, now);
            if (config.record) {
                searches.record(now, from, bytes);
            }
        }
    }

    void search(Endpoint from, ByteView bytes, TimePoint now) {
        const auto header = read_header(bytes);
        if (!header || header->ack != 0) {
            return;
        }
        // A new Joiner for each datagram, so only a search that fits in one segment is understood.
        const auto message = Joiner().feed(bytes);
        if (!message || message->code != 0x0200) {
            return;
        }
        for (const auto& amp : amps) {
            if ((amp->ip_ & 0xFFFFFF00u) != (from.ip & 0xFFFFFF00u)) {
                continue;
            }
            if (!acknowledge(*amp, from, bytes, now)) {
                continue;
            }
            // Taken only now, because acknowledge() takes the same lock itself.
            std::lock_guard lock(amp->mutex_);
            if (amp->faults_.mode == Mode::normal) {
                identify(*amp, from, *message);
            }
        }
    }

    // Asks a test's predicate about a datagram. It runs without the amplifier's lock, so it
    // may use accessors.
    static bool ask(SimAmp& amp, std::function<bool(const Datagram&)> Faults::* which,
                    Endpoint from, ByteView bytes, TimePoint now) {
        std::function<bool(const Datagram&)> predicate;
        {
            std::lock_guard lock(amp.mutex_);
            // Copied, because set_faults() may replace the stored function while this one runs.
            predicate = amp.faults_.*which;
        }
        return predicate && predicate(Datagram{now, from, Bytes(bytes.begin(), bytes.end())});
    }

    // Sends (or drops, holds or delays) the acknowledgement; false when the amplifier is
    // silent.
    bool acknowledge(SimAmp& amp, Endpoint from, ByteView bytes, TimePoint now) {
        {
            std::lock_guard lock(amp.mutex_);
            if (amp.faults_.mode == Mode::silent) return false;
        }
        bool drop = ask(amp, &Faults::drop_ack_if, from, bytes, now);
        const bool hold = !drop && ask(amp, &Faults::hold_ack_if, from, bytes, now);
        std::lock_guard lock(amp.mutex_);
        Faults& f = amp.faults_;
        if (!drop && f.drop_all_acks) drop = true;
        if (!drop && f.drop_acks > 0) {
            --f.drop_acks;
            drop = true;
        }
        if (drop) {
            ++amp.stats_.acks_dropped;
            return true;
        }
        auto ack = ack_for(bytes);
        if (!ack) return true;
        if (f.zero_ack_fields) {
            std::fill(ack->begin() + 4, ack->begin() + 8, std::uint8_t{0});
        }
        if (hold) {
            amp.held_acks_.emplace_back(from, std::move(*ack));
        } else if (f.ack_delay.count() > 0) {
            late_acks.push_back({now + f.ack_delay, &amp, from, std::move(*ack)});
        } else if (send_to(amp.socket_, from, *ack)) {
            ++amp.stats_.acks_sent;
        }
        return true;
    }

    // Recorded once handled, so whoever sees a message in the recorder sees its effects.
    void on_datagram(SimAmp& amp, Endpoint from, ByteView bytes, TimePoint now) {
        const auto header = read_header(bytes);
        // A lost datagram is neither acknowledged, handled nor recorded; incoming acknowledgements
        // are not put to lose_if.
        if (header && header->ack == 0 && ask(amp, &Faults::lose_if, from, bytes, now)) {
            std::lock_guard lock(amp.mutex_);
            ++amp.stats_.datagrams_lost;
            return;
        }
        handle(amp, from, bytes, now);
        if (config.record) {
            amp.recorder_.record(now, from, bytes);
        }
    }

    void handle(SimAmp& amp, Endpoint from, ByteView bytes, TimePoint now) {
        const auto header = read_header(bytes);
        if (!header) return;
        if (header->ack != 0) {
            // on_ack() takes the lock itself, so this comes before it is taken here.
            on_ack(amp, from, bytes, now);
            return;
        }
        if (!acknowledge(amp, from, bytes, now)) return;
        std::lock_guard lock(amp.mutex_);
        amp.peer_ = from;
        // One joiner serves all senders, so another sender's datagram drops a half-joined message.
        // Without the reset its segments could be mixed into that message.
        if (amp.joiner_from_ != from) {
            amp.joiner_.reset();
            amp.joiner_from_ = from;
        }
        const auto message = amp.joiner_.feed(bytes);
        // In a mode that is neither normal nor silent, segments are still acknowledged and joined,
        // but the message has no effect.
        if (!message || amp.faults_.mode != Mode::normal) return;
        on_message(amp, from, *message, now);
    }

    // Everything below runs with the amplifier's lock held.

    void reply(SimAmp& amp, Endpoint to, Message message) {
        if (amp.faults_.unanswered.contains(message.function())) return;
        for (const Bytes& d : shape_reply(std::move(message), amp.faults_)) {
            send_to(amp.socket_, to, d);
        }
    }

    Bytes heartbeat_now(const SimAmp& amp, TimePoint now) const {
        if (!config.music_seed) return amp.heartbeat_;
        const double seconds = std::chrono::duration<double>(now - started).count();
        return music_heartbeat(amp.heartbeat_, amp.dump_, *config.music_seed, amp.ip_, seconds);
    }

    void identify(SimAmp& amp, Endpoint to, const Message& request) {
        Bytes p(80, 0);
        put_text(p, 0, 32, amp.machine_name_);
        // Read from the Dump, so a new device name shows in the next answer.
        put_text(p, 32, 32, get_text(amp.dump_, 0, 32));
        const std::uint8_t mac[6] = {0x02,
                                     0x51,
                                     0x4D,
                                     static_cast<std::uint8_t>(amp.ip_ >> 16),
                                     static_cast<std::uint8_t>(amp.ip_ >> 8),
                                     static_cast<std::uint8_t>(amp.ip_)};
        std::copy(std::begin(mac), std::end(mac), p.begin() + 64);
        p[70] = 48;  // gain_max
        p[71] = 4;   // analog inputs
        p[72] = 4;   // digital inputs
        p[73] = 4;   // outputs
        reply(amp, to, Message{.code = request.code, .payload = std::move(p)});
    }

    // m.channel comes from the network, so the cases that index fir_ check channel_ok first. Codes
    // without a case are taken as settings, and a write that apply_setting() refuses is ignored
    // without a reply.
    void on_message(SimAmp& amp, Endpoint from, const Message& m, TimePoint now) {
        const bool channel_ok = m.channel < 4;
        switch (m.code) {
            case 0x0200:
                identify(amp, from, m);
                return;
            case 0x0206:
                ++amp.stats_.heartbeats_sent;
                reply(amp, from, Message{.code = m.code, .payload = heartbeat_now(amp, now)});
                return;
            case 0x021B:
                ++amp.stats_.dumps_sent;
                reply(amp, from, Message{.code = m.code, .payload = amp.dump_});
                return;
            case 0x031B:
                return;
            case 0x0244:
                // The backup is its packets, so an unanswered backup starts none.
                if (!amp.faults_.unanswered.contains(m.function())) start_backup(amp, from, m, now);
                return;
            case 0x022B:
                if (channel_ok) {
                    reply(amp, from,
                          Message{.code = m.code,
                                  .channel = m.channel,
                                  .selector = 1,
                                  .payload = amp.fir_[m.channel]});
                }
                return;
            case 0x062B:
                if (channel_ok) amp.fir_[m.channel] = neutral_fir_block();
                return;
            case 0x012B:
                if (channel_ok && m.payload.size() == kFirBlockBytes) {
                    amp.fir_[m.channel] = m.payload;
                    ++amp.stats_.fir_uploads;
                }
                return;
            case 0x023B:
                reply(amp, from, Message{.code = m.code, .payload = directory(amp)});
                return;
            case 0x013B:
                recall(amp, from, m);
                return;
            case 0x003B:
                save(amp, m);
                return;
            case 0x0344:
                ++amp.stats_.restore_openings;
                return;
            case 0x0144:
                restore(amp, m);
                return;
            default:
                if (apply_setting(amp.dump_, m)) ++amp.stats_.settings_applied;
                return;
        }
    }

    // Names of all slots, 32 bytes each. A name ends at 0x00 or 0xFF and the rest of its field is
    // 0. An image of another size gives an empty directory, since the table's offset would not
    // hold for it.
    Bytes directory(const SimAmp& amp) {
        Bytes p(32 * kSlots, 0);
        if (amp.image_.size() != kImageBytes) return p;
        for (std::size_t i = 0; i < kSlots; ++i) {
            for (std::size_t j = 0; j < 32; ++j) {
                const std::uint8_t b = amp.image_[kSlotNameTable + 32 * i + j];
                if (b == 0x00 || b == 0xFF) break;
                p[32 * i + j] = b;
            }
        }
        return p;
    }

    std::string slot_name(const SimAmp& amp, std::size_t slot) {
        std::string name;
        if (amp.image_.size() != kImageBytes) return name;
        for (std::size_t j = 0; j < 32; ++j) {
            const std::uint8_t b = amp.image_[kSlotNameTable + 32 * slot + j];
            if (b == 0x00 || b == 0xFF) break;
            name.push_back(static_cast<char>(b));
        }
        return name;
    }

    // Expects 34 bytes: 2, the slot and 32 more that are not read. Only the scene name in the Dump
    // changes, not the settings. The reply starts with 4 and carries the slot and its name.
    void recall(SimAmp& amp, Endpoint from, const Message& m) {
        if (m.payload.size() != 34 || m.payload[0] != 2 || m.payload[1] >= kSlots) return;
        const std::string name = slot_name(amp, m.payload[1]);
        if (amp.dump_.size() == kDumpBytes) put_text(amp.dump_, kSceneOffset, 32, name);
        Bytes p(34, 0);
        p[0] = 4;
        p[1] = m.payload[1];
        put_text(p, 2, 32, name);
        reply(amp, from, Message{.code = m.code, .payload = std::move(p)});
    }

    // Expects 34 bytes: 1, the slot and a 32-byte name, which goes both to the slot's place in the
    // table and to the Dump's scene name. The settings themselves are not stored, and no reply is
    // sent.
    void save(SimAmp& amp, const Message& m) {
        if (m.payload.size() != 34 || m.payload[0] != 1 || m.payload[1] >= kSlots) return;
        if (amp.image_.size() == kImageBytes) {
            std::copy(m.payload.begin() + 2, m.payload.end(),
                      amp.image_.begin() +
                          static_cast<std::ptrdiff_t>(kSlotNameTable + 32 * m.payload[1]));
        }
        if (amp.dump_.size() == kDumpBytes) {
            std::copy(m.payload.begin() + 2, m.payload.end(),
                      amp.dump_.begin() + static_cast<std::ptrdiff_t>(kSceneOffset));
        }
    }

    // Writes one packet at the place its index gives, so packets may come in any order or twice.
    // One that breaks a limit is ignored.
    void restore(SimAmp& amp, const Message& m) {
        if (m.payload.size() < kPacketBytes) return;
        const std::uint16_t count = read16(m.payload, 0);
        const std::uint16_t index = read16(m.payload, 2);
        const std::uint16_t length = read16(m.payload, 4);
        const std::size_t at = (static_cast<std::size_t>(index) - 1) * kPacketData;
        if (index == 0 || index > count || length > kPacketData ||
            at + length > amp.image_.size()) {
            return;
        }
        std::copy_n(m.payload.begin() + 6, length,
                    amp.image_.begin() + static_cast<std::ptrdiff_t>(at));
        ++amp.stats_.restore_packets;
    }

    // Prepares all packets with the games worked in, then sends the first datagram. Packets count
    // from 1, so 0 in skip, repeat, stop_after or miscount switches that game off. A new request
    // replaces a running backup, which is then counted neither as finished nor as abandoned.
    void start_backup(SimAmp& amp, Endpoint to, const Message& request, TimePoint now) {
        const BackupGames& g = amp.faults_.backup;
        auto backup = std::make_unique<SimAmp::Backup>();
        backup->to = to;
        // k != 0 ends the loop when packets is 65535: ++k then wraps to 0, which is still not
        // above packets.
        for (std::uint16_t k = 1; k <= g.packets && k != 0; ++k) {
            if (k == g.skip) continue;
            // With 10 packets and miscount 4, packets 1 to 3 announce 10 and packets 4 to 10
            // announce 11.
            const std::uint16_t count = static_cast<std::uint16_t>(
                g.packets + (g.miscount != 0 && k >= g.miscount ? 1 : 0));
            const std::uint16_t data_len =
                k == g.packets && g.last_data_len ? *g.last_data_len : kPacketData;
            Message packet{.code = request.code,
                           .payload = backup_payload(amp.image_, count, k, data_len)};
            if (auto it = amp.faults_.reply_length.find(0x44);
                it != amp.faults_.reply_length.end()) {
                packet.payload.resize(it->second, 0);
            }
            for (int copy = 0; copy < (k == g.repeat ? 2 : 1); ++copy) {
                for (Bytes& d : encode_datagrams(packet)) backup->datagrams.push_back(std::move(d));
            }
            if (k == g.stop_after) break;
        }
        ++amp.stats_.backups_started;
        amp.backup_ = std::move(backup);
        // No datagram is left if every packet was skipped or none could be encoded; sending would
        // then read past the list's end.
        if (amp.backup_->datagrams.empty()) {
            amp.backup_.reset();
            return;
        }
        send_backup_datagram(amp, now);
    }

    // Needs backup_ set. The deadline moves on even while silent but tries does not, so a silent
    // stretch does not use up the tries. The same bytes go out each time.
    void send_backup_datagram(SimAmp& amp, TimePoint now) {
        SimAmp::Backup& b = *amp.backup_;
        b.resend_at = now + config.backup_ack_timeout;
        if (amp.faults_.mode == Mode::silent) return;  // the backup waits while silent
        ++b.tries;
        send_to(amp.socket_, b.to, b.datagrams[b.next]);
    }

    // Moves the backup on by one datagram. The sender's address must be the target's, though its
    // port may differ, and count, last length and index must match the datagram in flight.
    // Anything else is ignored, and the datagram is sent again at its deadline.
    void on_ack(SimAmp& amp, Endpoint from, ByteView ack, TimePoint now) {
        std::lock_guard lock(amp.mutex_);
        if (!amp.backup_ || amp.faults_.mode == Mode::silent) return;
        SimAmp::Backup& b = *amp.backup_;
        const Bytes& sent = b.datagrams[b.next];
        if (from.ip != b.to.ip || !std::equal(ack.begin() + 4, ack.begin() + 8, sent.begin() + 4)) {
            return;
        }
        ++b.next;
        b.tries = 0;
        if (b.next == b.datagrams.size()) {
            ++amp.stats_.backups_finished;
            // Destroys what b and sent refer to, so neither may be used after it.
            amp.backup_.reset();
            return;
        }
        send_backup_datagram(amp, now);
    }

    void tick(TimePoint now) {
        // ack_delay may change between two datagrams, so due times need not follow arrival; equal
        // ones keep their order of arrival.
        std::stable_sort(late_acks.begin(), late_acks.end(),
                         [](const LateAck& a, const LateAck& b) { return a.due < b.due; });
        while (!late_acks.empty() && late_acks.front().due <= now) {
            LateAck a = std::move(late_acks.front());
            late_acks.erase(late_acks.begin());
            std::lock_guard lock(a.amp->mutex_);
            if (a.amp->faults_.mode != Mode::silent && send_to(a.amp->socket_, a.to, a.bytes)) {
                ++a.amp->stats_.acks_sent;
            }
        }
        for (const auto& amp : amps) {
            std::lock_guard lock(amp->mutex_);
            if (!amp->backup_ || now < amp->backup_->resend_at) continue;
            // With backup_tries 3, the datagram goes out three times and the backup is dropped at
            // the deadline after the third.
            if (amp->backup_->tries >= config.backup_tries) {
                ++amp->stats_.backups_abandoned;
                amp->backup_.reset();
                continue;
            }
            send_backup_datagram(*amp, now);
        }
    }
};

Simulator::Simulator(std::unique_ptr<SimulatorImpl> impl) : impl_(std::move(impl)) {}

Simulator::~Simulator() = default;

void Simulator::stop() { impl_->stop(); }

std::size_t Simulator::size() const { return impl_->amps.size(); }

SimAmp& Simulator::amp(std::size_t index) { return *impl_->amps.at(index); }

// Compares numbers, not text. Null for an address that is malformed or not simulated here.
SimAmp* Simulator::find(std::string_view address) {
    const auto ip = parse_ipv4(address);
    for (const auto& amp : impl_->amps) {
        if (ip && amp->ip() == *ip) return amp.get();
    }
    return nullptr;
}

Recorder& Simulator::searches() { return impl_->searches; }

bool Simulator::settle(milliseconds timeout) { return impl_->settle(timeout); }

// Binds every socket before the thread starts, so an error leaves nothing running: the early
// returns destroy impl, which closes what was opened so far.
std::expected<std::unique_ptr<Simulator>, std::string> Simulator::start(SimConfig config) {
    auto impl = std::make_unique<SimulatorImpl>();
    impl->config = config;
    for (const AmpConfig& amp : config.amps) {
        const auto ip = parse_ipv4(amp.address);
        if (!ip || (!config.allow_non_loopback && (*ip >> 24) != 127)) {
            return std::unexpected(fmt::format("Ungültige Adresse: {}", amp.address));
        }
        auto fd = bind_socket(*ip, config.port);
        if (!fd) return std::unexpected(fd.error());
        impl->amps.push_back(std::make_unique<SimAmp>(amp, *ip, *fd));
    }
    if (config.search_listener) {
        auto fd = bind_socket(0, config.port);
        if (!fd) return std::unexpected(fd.error());
        impl->listener = *fd;
    }
    impl->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake < 0) return std::unexpected(system_text(errno));
    // Moving impl into the Simulator moves the pointer, not the object, so raw stays valid; the
    // object's destructor joins the thread before it goes.
    SimulatorImpl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

}  // namespace amp_sim
