#include "proxy_connect.h"

#include <gtest/gtest.h>

namespace merrow {
namespace detail {
namespace {

TEST(Base64, MatchesTheStandardVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64Encode(c.first), c.second);
}

TEST(ConnectRequest, NamesTheTargetAndAuthorizesOnlyWithAUser) {
    EXPECT_EQ(buildConnectRequest("dealer", 5101, "", "ignored"),
              "CONNECT dealer:5101 HTTP/1.1\r\nHost: dealer:5101\r\n\r\n");
    EXPECT_EQ(buildConnectRequest("::1", 443, "Aladdin", "open sesame"),
              "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
}

TEST(ProxyAnswer, FindsTheEndOfTheHeadOnly) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 19},
        {"HTTP/1.1 200 OK\r\nVia: x\r\n\r\nafter", 27},
        {"HTTP/1.0 200 OK\n\nafter", 17},
        {"HTTP/1.1 200 OK\r\n", std::string::npos},
        {"HTTP/1.1 200 OK\r\nVia: x\r\n\r", std::string::npos},
        {"", std::string::npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findAnswerHeadEnd(c.first), c.second) << c.first;
}

TEST(ProxyAnswer, OpensOnlyOn200AndQuotesTheStatusLine) {
    struct Case {
        const char* head;
        bool ok;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true, ""},
        {"HTTP/1.0 200\r\n\r\n", true, ""},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
         "The proxy refused the connection: HTTP/1.1 407 Proxy Authentication Required"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", false, "The proxy refused the connection: HTTP/1.1 403 Forbidden"},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, "The proxy did not answer as an HTTP proxy: 'HTTP/1.1 2000 OK'."},
        {"HTTP/1.1 20x OK\r\n\r\n", false, "The proxy did not answer as an HTTP proxy: 'HTTP/1.1 20x OK'."},
        {"SSH-2.0-OpenSSH_9.2\r\n\r\n", false, "The proxy did not answer as an HTTP proxy: 'SSH-2.0-OpenSSH_9.2'."},
        {"HTTP/1.1 502 Bad\x01Gateway\r\n\r\n", false, "The proxy refused the connection: HTTP/1.1 502 Bad?Gateway"},
    };
    for (const Case& c : cases) {
        const Status status = checkConnectAnswer(c.head);
        EXPECT_EQ(status.ok(), c.ok) << c.head;
        EXPECT_EQ(status.reason(), c.reason);
    }
}

} // namespace
} // namespace detail
} // namespace merrow
