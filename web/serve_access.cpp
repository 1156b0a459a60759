// The server's address and token.
#include "web/serve_access.h"

#include <cstdio>

#include "status/whole_number.h"

namespace {

bool is_host_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
}

}  // namespace

bool parse_serve_address(const std::string& text, std::string* host, uint16_t* port, std::string* error) {
    std::string address = DEFAULT_SERVE_HOST;
    uint64_t number = DEFAULT_SERVE_PORT;
    std::string port_text;
    bool has_port = false;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            *error = "'--serve' needs ']' after an IPv6 address: '" + text + "'";
            return false;
        }
        address = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                *error = "'--serve' takes ADDRESS:PORT, not '" + text + "'";
                return false;
            }
            port_text = text.substr(close + 2);
            has_port = true;
        }
    } else if (!text.empty()) {
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos && text.find(':') != colon) {
            *error = "'--serve' takes an IPv6 address in brackets, '[ADDRESS]:PORT', not '" + text + "'";
            return false;
        }
        if (colon == std::string::npos) {
            address = text;
        } else {
            if (colon > 0) address = text.substr(0, colon);
            port_text = text.substr(colon + 1);
            has_port = true;
        }
    }
    if (has_port && !parse_digits(port_text, 65535, &number)) {
        *error = "'--serve' needs a port from 0 (any free one) to 65535, not '" + port_text + "'";
        return false;
    }
    bool numeric = !address.empty();
    for (char c : address) numeric = numeric && is_host_character(c);
    if (!numeric) {
        *error = "'--serve' takes a numeric address (such as 127.0.0.1 or 0.0.0.0), not '" + address + "'";
        return false;
    }
    *host = address;
    *port = static_cast<uint16_t>(number);
    return true;
}

bool read_token_file(const std::string& path, std::string* token, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "the token file '" + path + "' cannot be read";
        return false;
    }
    std::string first;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n' && first.size() <= MAX_TOKEN_LENGTH + 64) {
        first += static_cast<char>(c);
    }
    std::fclose(file);
    const size_t begin = first.find_first_not_of(" \t\r");
    const size_t end = first.find_last_not_of(" \t\r");
    const std::string text = begin == std::string::npos ? "" : first.substr(begin, end - begin + 1);
    bool visible = true;
    for (char ch : text) visible = visible && ch > 0x20 && ch < 0x7F;
    if (!visible || text.size() < MIN_TOKEN_LENGTH || text.size() > MAX_TOKEN_LENGTH) {
        *error = "the token file '" + path + "' must hold one line of " + std::to_string(MIN_TOKEN_LENGTH) + " to " +
                 std::to_string(MAX_TOKEN_LENGTH) + " visible ASCII characters";
        return false;
    }
    *token = text;
    return true;
}

bool bearer_matches(const std::string& authorization, const std::string& token) {
    static const std::string scheme = "Bearer ";
    if (token.empty()) return false;
    const std::string expected = scheme + token;
    // Every byte of the header is looked at, whatever matched before.
    unsigned difference = authorization.size() == expected.size() ? 0u : 1u;
    for (size_t k = 0; k < authorization.size(); ++k) {
        difference |=
            static_cast<unsigned char>(authorization[k]) ^ static_cast<unsigned char>(expected[k % expected.size()]);
    }
    return difference == 0;
}
