// How many connections the remote server keeps, so that idle ones from anywhere on the
// network cannot use up the program's descriptors: a cap on all open connections that
// leaves a reserve for the rest of the program (sessions, files, the window), and a
// smaller cap on those still waiting for a request, the longest waiting of which is
// stopped to make room for a new one.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "remote/connections.hpp"

namespace qor {

// Kept for the rest of the program, at least; a quarter of the limit when that is more.
inline constexpr std::size_t kDescriptorReserve = 128;
// Connections that may wait for a request at once, at most.
inline constexpr std::size_t kMaxWaitingConnections = 256;

struct ConnectionLimits {
    std::size_t open = 0;     // all connections of the server, WebSocket sessions included
    std::size_t waiting = 0;  // those waiting for a (whole) request

    // The limits under the given descriptor limit: open = limit - reserve, waiting at
    // most half of that.
    static ConnectionLimits under(std::size_t descriptor_limit);
};

class ConnectionBudget {
public:
    class Place;

    explicit ConnectionBudget(ConnectionLimits limits);

    // A place for a connection just accepted, or nothing when it must be closed at once
    // (every place is taken by a connection that is not waiting). To make room it may
    // stop the connections that have waited longest.
    std::unique_ptr<Place> admit();

    std::size_t open() const;
    std::size_t waiting() const;
    const ConnectionLimits& limits() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One connection's share of the budget, handed on with the connection (to its WebSocket
// session) and given back when destroyed. Used on the connection's strand.
class ConnectionBudget::Place {
public:
    explicit Place(std::shared_ptr<State> state);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The connection waits for a request from now on, and may be stopped to make room.
    void waiting(std::weak_ptr<Connection> connection);
    // Its request has come.
    void served();

private:
    friend class ConnectionBudget;
    std::shared_ptr<State> state_;
    std::weak_ptr<Connection> connection_;
    std::optional<std::list<Place*>::iterator> waiting_at_;
    bool counted_ = true;  // still counted among the open ones
};

}  // namespace qor
