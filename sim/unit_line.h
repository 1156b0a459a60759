// Opening the line tarvo-unit speaks over: a Unix stream socket (listening
// or connecting), a pseudo-terminal, or a serial port. Each call returns a
// descriptor, or -1 with the reason in *error.
#pragma once

#include <cstdint>
#include <string>

// A Unix stream socket bound to `path` and listening for one connection. An
// existing path is replaced only when it is a socket (a stale one from an
// earlier run); anything else there is left alone and refused.
int unit_line_listen(const std::string& path, std::string* error);

// Waits for the one connection on a listening socket, or until `stop_fd`
// (when not -1) becomes readable: then -1 with *stopped set.
int unit_line_accept(int listen_fd, int stop_fd, bool* stopped, std::string* error);

// Connects to a listening Unix stream socket.
int unit_line_connect(const std::string& path, std::string* error);

// A new pseudo-terminal: returns its master; the slave's path in *slave_path.
// Both ends are in raw mode, so every byte value passes unchanged.
int unit_line_open_pty(std::string* slave_path, std::string* error);

// A serial port, for this programme alone (TIOCEXCL and an exclusive flock),
// raw, 8N1, receiver on, modem lines ignored, no flow control, at `baud`
// through termios2 (any rate the port can divide down to). A rate the
// driver refuses, or bends by more than 3 %, is refused.
int unit_line_open_serial(const std::string& path, uint32_t baud, std::string* error);
