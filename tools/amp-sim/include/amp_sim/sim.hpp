// Simulated amplifiers on loopback addresses, for end-to-end tests and for trying the
// program without hardware.
//
//   auto sim = amp_sim::Simulator::start({.amps = {{.address = "127.0.7.2"},
//                                                  {.address = "127.0.7.3", .name = "..."}}});
//   ASSERT_TRUE(sim) << sim.error();
//   amp_sim::SimAmp& amp = (*sim)->amp(0);
//   ... the program under test binds 127.0.7.1:45454, connects to 127.0.7.2 ...
//   ASSERT_TRUE(amp.recorder().wait_for(0x021B, 1, 2s));       // the state request came
//   auto writes = amp.recorder().messages(0x0109);             // {time, from, message}
//   amp.set_faults({.drop_acks = 2});                          // lose the next two acks
//   amp.send_stray_ack();                                      // an ack of nothing sent
//   amp.set_mode(amp_sim::Mode::silent);                       // fall silent
//   amp::parse_dump(amp.dump());                               // what the next state holds
//
// Each amplifier has one UDP socket on its own address (port 45455) and acknowledges every
// data datagram at once; it answers the state request (0x021B) with its 2687-byte Dump, the
// poll (0x0206) with a heartbeat, the search (0x0200) with an identification reply, the
// backup request (0x0244) with 272 packets sent one datagram at a time, each after the
// acknowledgement of the one before, the FIR read (0x022B) with a 2080-byte block, the
// slot-name request (0x023B) with 40 names, a recall (0x013B) with a scene reply; it
// applies setting writes to its Dump, restore packets (0x0144) to its image, FIR uploads
// (0x012B) and resets (0x062B) to its FIR blocks, and slot saves (0x003B) to its slot names.
// Replies carry the code of their request.
//
// One simulator also binds 0.0.0.0:45455 (address reuse on) for the broadcast search; it
// answers a search only for its amplifiers in the /24 of the search's source address, from
// each amplifier's own socket, so tests on distinct 127.0.k.x networks do not see each
// other's amplifiers. One thread serves all sockets; every accessor is thread-safe.
// Times are std::chrono::steady_clock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "amp_sim/codec.hpp"
#include "amp_sim/device.hpp"
#include "amp_sim/music.hpp"

namespace amp_sim {

using SimClock = std::chrono::steady_clock;
using TimePoint = SimClock::time_point;
using std::chrono::milliseconds;

inline constexpr std::uint16_t kAmpPort = 45455;

struct Endpoint {
    std::uint32_t ip = 0;  // host order
    std::uint16_t port = 0;

    std::string text() const;  // "127.0.7.1:45454"
    bool operator==(const Endpoint&) const = default;
};

// Dotted quad to host-order number; nothing for anything else.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string ipv4_text(std::uint32_t ip);

// One datagram as it arrived.
struct Datagram {
    TimePoint time{};
    Endpoint from{};
    Bytes bytes{};

    bool is_ack() const;  // a readable header with a non-zero ack flag
};

// One complete message, joined from the data datagrams of one sender.
struct Received {
    TimePoint time{};  // arrival of the datagram that completed it
    Endpoint from{};
    Message message{};
};

// Everything one socket received, in arrival order, kept until clear(). A datagram is
// recorded once the simulator has handled it (with its arrival time), so a test that sees
// a message here also sees its effects on the Dump, the image and the stats.
class Recorder {
public:
    std::vector<Datagram> datagrams() const;
    std::vector<Received> messages() const;
    std::vector<Received> messages(std::uint16_t code) const;
    std::size_t count(std::uint16_t code) const;
    void clear();

    // Waits until n messages with this code have been received in all, or the time-out
    // passes; true when they have.
    bool wait_for(std::uint16_t code, std::size_t n, milliseconds timeout) const;
    // Waits until done(messages) holds (checked on every arrival, under the recorder's lock:
    // done must not call the recorder), or the time-out passes.
    bool wait_until(const std::function<bool(const std::vector<Received>&)>& done,
                    milliseconds timeout) const;

    void record(TimePoint time, Endpoint from, ByteView bytes);  // the simulator's side

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Datagram> datagrams_{};
    std::vector<Received> messages_{};
    std::map<std::uint64_t, Joiner> joiners_{};  // by sender
};

enum class Mode {
    normal,     // acknowledges and answers
    silent,     // sends nothing at all (still records)
    acks_only,  // acknowledges, answers nothing
};

// Applied to every multi-segment reply except backup packets.
enum class SegmentGame {
    none,
    out_of_order,   // segment 1, then the others from the last down
    duplicated,     // every segment twice
    start_missing,  // segment 1 never sent
    end_missing,    // the last segment never sent
    start_last,     // segment 1 sent after all others
};

// Backup packet games; 0 leaves a switch off. Packets count from 1.
struct BackupGames {
    std::uint16_t repeat = 0;      // this packet is sent twice
    std::uint16_t skip = 0;        // this packet is never sent
    std::uint16_t stop_after = 0;  // nothing after this packet: the backup goes silent
    std::uint16_t miscount = 0;    // from this packet on the count field is one more
    std::optional<std::uint16_t> last_data_len{};  // data_len of the last packet (2048)
    std::uint16_t packets = 272;  // packet count of the backup (the image is cut or padded)
};

struct Faults {
    Mode mode = Mode::normal;
    std::size_t drop_acks = 0;  // the next n acknowledgements are not sent (counts down)
    bool drop_all_acks = false;
    // Called on the simulator's thread for each data datagram; true drops its ack.
    std::function<bool(const Datagram&)> drop_ack_if{};
    // Called the same way; true loses the datagram on its way in: it is not acknowledged,
    // handled or recorded, only counted (AmpStats::datagrams_lost).
    std::function<bool(const Datagram&)> lose_if{};
    // Called the same way; true holds its ack back until SimAmp::send_held_acks().
    std::function<bool(const Datagram&)> hold_ack_if{};
    bool zero_ack_fields = false;  // acks carry segment count, last length and index 0
    milliseconds ack_delay{0};     // late acknowledgements
    std::map<std::uint8_t, std::size_t> reply_length{};  // function -> payload cut or padded to n
    std::set<std::uint8_t>
        unanswered{};  // functions acknowledged but not answered (0x44: no backup)
    SegmentGame segments = SegmentGame::none;
    bool bad_sum = false;  // replies carry a wrong checksum
    BackupGames backup{};
};

struct AmpConfig {
    std::string address{};  // dotted quad, loopback unless SimConfig::allow_non_loopback
    std::string name{};     // device name; empty: "SimAmp-4x800-" and the last octet, 3 digits
    std::string machine_name = "SIM4-800";
    std::optional<Bytes> dump{};   // 2687 bytes, else default_dump(name)
    std::optional<Bytes> image{};  // 0x88000 bytes, else default_image()
    bool heartbeat_fan = true;     // 96-byte heartbeats, else 92
    Faults faults{};
};

struct SimConfig {
    std::vector<AmpConfig> amps{};
    std::uint16_t port = kAmpPort;
    bool search_listener = true;            // the wildcard listener for broadcast searches
    bool allow_non_loopback = false;        // e.g. a veth address inside a network namespace
    bool record = true;                     // fill the recorders (amp-sim turns it off)
    milliseconds backup_ack_timeout{1000};  // a backup datagram is resent after this
    int backup_tries = 3;                   // then the backup is given up
    // Music-like meter levels from this seed (music_heartbeat, from the simulator's start)
    // in every heartbeat; without it the heartbeat is sent as it is set.
    std::optional<std::uint64_t> music_seed{};
};

struct AmpStats {
    std::size_t acks_sent = 0;
    std::size_t acks_dropped = 0;
    std::size_t datagrams_lost = 0;
    std::size_t dumps_sent = 0;
    std::size_t heartbeats_sent = 0;
    std::size_t backups_started = 0;
    std::size_t backups_finished = 0;   // every packet sent and acknowledged
    std::size_t backups_abandoned = 0;  // no ack after backup_tries sends
    std::size_t restore_openings = 0;   // 0x0344
    std::size_t restore_packets = 0;    // 0x0144 written to the image
    std::size_t fir_uploads = 0;
    std::size_t settings_applied = 0;
};

struct SimulatorImpl;

// One simulated amplifier. Owned by its Simulator; every member is thread-safe.
class SimAmp {
public:
    std::uint32_t ip() const { return ip_; }
    std::string address() const { return ipv4_text(ip_); }

    Bytes dump() const;
    void set_dump(Bytes dump);  // sent as it is; one of another length than 2687 takes no writes
    Bytes image() const;
    void set_image(Bytes image);
    Bytes fir_block(std::size_t channel) const;  // 2080 bytes; channel 0..3
    void set_fir_block(std::size_t channel, Bytes block);
    Bytes heartbeat() const;
    void set_heartbeat(Bytes heartbeat);
    std::string name() const;          // the Dump's device name
    std::string machine_name() const;  // as in the identification reply
    std::string mac() const;  // "02:51:4D:00:07:02": 02 51 4D, then the address's last 3 bytes

    Faults faults() const;
    void set_faults(Faults faults);
    void set_mode(Mode mode);

    AmpStats stats() const;
    bool backup_running() const;
    Recorder& recorder() { return recorder_; }

    // The sender of the last data datagram; replies and send() go there.
    std::optional<Endpoint> peer() const;
    // Sends a message now (segmented as needed; faults do not apply) to `to` or the peer,
    // e.g. a level reply 0x0109 or a scene report. False when there is no one to send to
    // or the send fails.
    bool send(const Message& message, std::optional<Endpoint> to = {});
    bool send_raw(ByteView datagram, std::optional<Endpoint> to = {});
    // Sends the peer an ack of no datagram it sent, with this segment count and index (by
    // default those of a one-datagram message, as a poll's ack). False as send().
    bool send_stray_ack(std::uint8_t count = 1, std::uint8_t index = 1);
    // Sends the acks held back by Faults::hold_ack_if, oldest first; answers how many.
    std::size_t send_held_acks();
    std::size_t held_acks() const;

    SimAmp(const SimAmp&) = delete;
    SimAmp& operator=(const SimAmp&) = delete;
    ~SimAmp();

    SimAmp(const AmpConfig& config, std::uint32_t ip, int socket);  // by the Simulator

private:
    friend struct SimulatorImpl;
    struct Backup;

    const std::uint32_t ip_;
    const int socket_;
    const std::string machine_name_;
    Recorder recorder_;

    mutable std::mutex mutex_;
    Bytes dump_{};
    Bytes image_{};
    std::array<Bytes, 4> fir_{};
    Bytes heartbeat_{};
    Faults faults_{};
    AmpStats stats_;
    std::optional<Endpoint> peer_{};
    Joiner joiner_;
    std::optional<Endpoint> joiner_from_{};
    std::unique_ptr<Backup> backup_{};
    std::vector<std::pair<Endpoint, Bytes>> held_acks_{};
};

// Owns the amplifiers, their sockets and the one thread serving them.
class Simulator {
public:
    // Binds every socket and starts the thread. Errors: "Ungültige Adresse: {}" (no
    // dotted quad, or not loopback), "{}: {}" with the address:port and the system's
    // text when a bind fails.
    static std::expected<std::unique_ptr<Simulator>, std::string> start(SimConfig config);

    ~Simulator();  // stop()
    void stop();   // ends the thread and closes the sockets; idempotent

    std::size_t size() const;
    SimAmp& amp(std::size_t index);  // in the order of SimConfig::amps
    SimAmp* find(std::string_view address);
    Recorder& searches();  // what the wildcard listener received

    // Waits until the thread has found every socket empty after this call, so that each
    // datagram sent to the simulator before it has been handled and answered; false when
    // the time-out passed first or the simulator has stopped. A test with a manual clock
    // calls it before it moves the time on, so the time never runs ahead of an answer.
    bool settle(milliseconds timeout);

    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

private:
    explicit Simulator(std::unique_ptr<SimulatorImpl> impl);
    std::unique_ptr<SimulatorImpl> impl_{};
};

}  // namespace amp_sim
