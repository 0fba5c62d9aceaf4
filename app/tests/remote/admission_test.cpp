/*
 * Follows a WebSocket request through admission: the key is read from the query string, then the
 * request is judged and either admitted or answered with a refusal. The judging cases start mostly
 * from one valid handshake and spoil a single part of it, so the status and text show which check
 * answered.
 */
#include "remote/admission.hpp"

#include <gtest/gtest.h>

#include "remote/key_query.hpp"

namespace qor {
namespace {

namespace http = boost::beast::http;

TEST(KeyQuery, ReadsTheKeyPair) {
    struct Case {
        const char* name;
        std::string_view query;
        std::optional<std::string> key;
    };
    // No key at all gives nullopt, while a key without a value gives an empty string. Names are
    // decoded before they are compared, so "k%65y" counts as "key". An escape without two hex
    // digits stays as written, and "%2B" yields a plus that is not turned into a space afterwards.
    const Case cases[] = {
        {"none", "", std::nullopt},
        {"another pair", "x=1", std::nullopt},
        {"plain", "key=k7m2p9qa", "k7m2p9qa"},
        {"among others", "a=1&key=k7m2&b", "k7m2"},
        {"percent-encoded letter", "key=%6B7m2", "k7m2"},
        {"plus is a space", "key=Tablet+7%C3%BC", "Tablet 7ü"},
        {"empty value", "key=", ""},
        {"no equals sign", "key", ""},
        {"split at the first equals sign", "key=a=b", "a=b"},
        {"encoded name", "k%65y=v", "v"},
        {"a stray percent sign stays", "key=%zz%4", "%zz%4"},
        {"characters a URL would escape", "key=a|b^c[d]{e}\"", "a|b^c[d]{e}\""},
        {"an escaped plus", "key=a%2Bb", "a+b"},
        {"a byte that is no UTF-8", "key=%FFk", "\uFFFDk"},
        {"empty pairs skipped", "&&key=k7m2&", "k7m2"},
    };
    for (const Case& c : cases) {
        auto query = parse_key_query(c.query);
        ASSERT_TRUE(query) << c.name << ": " << query.error();
        EXPECT_EQ(query->key, c.key) << c.name;
    }
    // A repeated key is an error even when both values agree, and also when one name is
    // percent-encoded.
    EXPECT_EQ(parse_key_query("key=a&key=a"),
              std::unexpected(std::string("duplicate field `key`")));
    EXPECT_EQ(parse_key_query("key=a&k%65y=b"),
              std::unexpected(std::string("duplicate field `key`")));
}

// Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1. The mixed-case
// header values must be accepted too, and "Upgrade" stands second in its list.
HttpRequest handshake(std::string target, unsigned version = 11) {
    HttpRequest request{http::verb::get, target, version};
    request.set(http::field::connection, "keep-alive, Upgrade");
    request.set(http::field::upgrade, "WebSocket");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    return request;
}

TEST(WsAdmission, JudgesInItsOrder) {
    struct Case {
        const char* name;
        HttpRequest request;
        http::status status;  // continue_: admitted
        std::string body;
        // Empty when the request was refused before its code was compared.
        std::optional<bool> code_right;
    };
    // "upgrades" contains the word but is a different token, so a plain substring search would let
    // it through.
    HttpRequest no_upgrade_token = handshake("/ws?key=k7m2");
    no_upgrade_token.set(http::field::connection, "upgrades");
    // The duplicate-key request has no upgrade headers either, yet it gets the query's error: the
    // query comes first. The bad Connection header and HTTP/1.0 carry the right code and still
    // leave code_right empty, so the code is compared last.
    const Case cases[] = {
        {"right code", handshake("/ws?key=k7m2"), http::status::continue_, "", true},
        {"wrong code", handshake("/ws?key=k7m3"), http::status::forbidden, "Falscher Zugangscode",
         false},
        {"wrong code with a stray percent sign", handshake("/ws?key=k7m%zz"),
         http::status::forbidden, "Falscher Zugangscode", false},
        {"duplicate key before the handshake", HttpRequest{http::verb::get, "/ws?key=1&key=2", 11},
         http::status::bad_request, "Failed to deserialize query string: duplicate field `key`",
         std::nullopt},
        {"Connection without the upgrade token", no_upgrade_token, http::status::bad_request,
         "Connection header did not include 'upgrade'", std::nullopt},
        {"HTTP/1.0", handshake("/ws?key=k7m2", 10), http::status::upgrade_required,
         "WebSocket request couldn't be upgraded since no upgrade state was present", std::nullopt},
    };
    for (const Case& c : cases) {
        Admission admission = ws_admission(c.request, "k7m2");
        EXPECT_EQ(admission.code_right, c.code_right) << c.name;
        // continue_ is just this table's mark for admission; no response with that status is
        // expected.
        if (c.status == http::status::continue_) {
            EXPECT_FALSE(admission.refusal) << c.name;
            continue;
        }
        ASSERT_TRUE(admission.refusal) << c.name;
        EXPECT_EQ(admission.refusal->result(), c.status) << c.name;
        EXPECT_EQ(admission.refusal->body(), c.body) << c.name;
        EXPECT_EQ((*admission.refusal)[http::field::content_type], "text/plain; charset=utf-8")
            << c.name;
    }
    EXPECT_EQ(admission_log_line(true), "[remote] WebSocket, Code richtig");
    EXPECT_EQ(admission_log_line(false), "[remote] WebSocket, Code falsch");
}

}  // namespace
}  // namespace qor
