// What this process has heard from a print server on the network, read from its own sockets: the
// library opens connections of its own (a printer's PPD comes on one) and waits on them without
// a word to its caller, so only the sockets show that a slow server is still answering.
#pragma once

#include <cstdint>

struct ServerTraffic {
    std::uint64_t received = 0; // bytes, over the connections open now
    int connections = 0;
    bool operator==(const ServerTraffic&) const = default;
};

// Over this process's TCP connections to `port` (the print server's); nothing where the system
// does not count what a connection received.
ServerTraffic TrafficFromPort(int port);
