// Who may do what on the station's server: where it listens, and the token
// that starting and stopping need.
//
// Reading is open on the address the server listens on; a POST needs the
// token of --serve-token-file as "Authorization: Bearer TOKEN". The server
// refuses to listen anywhere but on the loopback without a token.
#pragma once

#include <cstdint>
#include <string>

// The port the server listens on when --serve names none.
constexpr uint16_t DEFAULT_SERVE_PORT = 8470;
constexpr const char DEFAULT_SERVE_HOST[] = "127.0.0.1";

// The shortest and longest token taken from a file.
constexpr size_t MIN_TOKEN_LENGTH = 16;
constexpr size_t MAX_TOKEN_LENGTH = 256;

// --serve's value: "", "ADDRESS", "ADDRESS:PORT", ":PORT", "[IPV6]:PORT" or
// "[IPV6]"; an address is numeric (no name is looked up); port 0 is any
// free port (the server tells which). False, and why,
// for anything else.
bool parse_serve_address(const std::string& text, std::string* host, uint16_t* port, std::string* error);

// The token from its file: the first line, without blanks around it, of
// MIN_TOKEN_LENGTH to MAX_TOKEN_LENGTH visible ASCII characters. False, and
// why, otherwise.
bool read_token_file(const std::string& path, std::string* token, std::string* error);

// Whether an Authorization header's value carries `token`; the time it
// takes depends on the header's length only, never on how much of it
// matches.
bool bearer_matches(const std::string& authorization, const std::string& token);
