// --serve's address, the token file and the token's check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "web/serve_access.h"

namespace {

struct AddressCase {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
};

class ServeAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServeAddress, IsReadOrRefused) {
    const AddressCase& c = GetParam();
    std::string host;
    uint16_t port = 0;
    std::string error;
    ASSERT_EQ(parse_serve_address(c.text, &host, &port, &error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
        EXPECT_NE(error.find("--serve"), std::string::npos);
        return;
    }
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeAddress,
    ::testing::Values(AddressCase{"", true, "127.0.0.1", DEFAULT_SERVE_PORT},
                      AddressCase{"0.0.0.0:9000", true, "0.0.0.0", 9000},
                      AddressCase{"10.1.2.3", true, "10.1.2.3", DEFAULT_SERVE_PORT},
                      AddressCase{":8080", true, "127.0.0.1", 8080}, AddressCase{"[::1]:81", true, "::1", 81},
                      AddressCase{"[::]", true, "::", DEFAULT_SERVE_PORT}, AddressCase{"localhost:80", false, "", 0},
                      AddressCase{"1.2.3.4:0", true, "1.2.3.4", 0}, AddressCase{"1.2.3.4:65536", false, "", 0},
                      AddressCase{"1.2.3.4:80x", false, "", 0}, AddressCase{"::1:80", false, "", 0},
                      AddressCase{"[::1", false, "", 0}, AddressCase{"[::1]80", false, "", 0},
                      AddressCase{"1.2.3.4:", false, "", 0}));

struct BearerCase {
    const char* header;
    bool matches;
};

class Bearer : public ::testing::TestWithParam<BearerCase> {};

TEST_P(Bearer, MatchesOnlyTheWholeToken) {
    EXPECT_EQ(bearer_matches(GetParam().header, "0123456789abcdef"), GetParam().matches) << GetParam().header;
}

INSTANTIATE_TEST_SUITE_P(Table, Bearer,
                         ::testing::Values(BearerCase{"Bearer 0123456789abcdef", true}, BearerCase{"", false},
                                           BearerCase{"Bearer ", false}, BearerCase{"Bearer 0123456789abcde", false},
                                           BearerCase{"Bearer 0123456789abcdefX", false},
                                           BearerCase{"bearer 0123456789abcdef", false},
                                           BearerCase{"Basic 0123456789abcdef", false},
                                           BearerCase{"Bearer 0123456789abcdeF", false}));

TEST(ServeToken, IsTheFilesFirstLineOfVisibleCharacters) {
    const std::string path = testing::TempDir() + "serve_token.txt";
    struct Case {
        const char* content;
        const char* token;  // nullptr: refused
    };
    const Case cases[] = {{"  s3cret-token-0123456789 \r\nsecond line\n", "s3cret-token-0123456789"},
                          {"short\n", nullptr},
                          {"with a blank 0123456789\n", nullptr},
                          {"", nullptr}};
    for (const Case& c : cases) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(c.content, file);
        std::fclose(file);
        std::string token;
        std::string error;
        EXPECT_EQ(read_token_file(path, &token, &error), c.token != nullptr) << c.content;
        if (c.token != nullptr) {
            EXPECT_EQ(token, c.token);
        } else {
            EXPECT_NE(error.find(path), std::string::npos);
        }
    }
    std::remove(path.c_str());
    std::string token;
    std::string error;
    EXPECT_FALSE(read_token_file(path, &token, &error));
}

}  // namespace
