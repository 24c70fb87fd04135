// Who may use the live view: loopback peers by loopback names, anyone else with the token only.
#include <gtest/gtest.h>

#include "AccessRule.h"

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

TEST(AccessRuleTest, LoopbackPeersByLoopbackNamesElseTheToken) {
    const std::string wrongLast = TOKEN.substr(0, 31) + "0";
    const struct {
        const char* peer;
        const char* host;
        std::string presented;
        std::string token;  // the view's; empty when it listens on loopback only
        bool allowed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:8080", "", "", true},
        {"127.4.5.6", "localhost:8080", "", "", true},
        {"::1", "[::1]:8080", "", "", true},
        {"::ffff:127.0.0.1", "LOCALHOST.", "", "", true},
        {"127.0.0.1", "127.0.0.1", "", TOKEN, true},  // the token is never needed here
        // A page elsewhere whose name was rebound to 127.0.0.1 asks by its own name.
        {"127.0.0.1", "attacker.example:8080", "", "", false},
        {"127.0.0.1", "attacker.example:8080", TOKEN, TOKEN, true},
        // Peers on other machines: only with the token, whole and exact.
        {"192.168.1.5", "192.168.1.2:8080", "", TOKEN, false},
        {"192.168.1.5", "192.168.1.2:8080", TOKEN, TOKEN, true},
        {"192.168.1.5", "localhost:8080", "", TOKEN, false},  // a Host header proves nothing
        {"192.168.1.5", "192.168.1.2:8080", wrongLast, TOKEN, false},
        {"192.168.1.5", "192.168.1.2:8080", TOKEN.substr(0, 16), TOKEN, false},
        {"192.168.1.5", "192.168.1.2:8080", TOKEN + "0", TOKEN, false},
        {"10.0.0.1", "10.0.0.2", "", "", false},  // no token made: nobody from outside
        {"128.0.0.1", "localhost", "", "", false},
        {"::2", "localhost", "", "", false},
        {"::ffff:10.0.0.1", "localhost", "", "", false},
        {"", "localhost", "", "", false},
        {"fe80::1", "[fe80::1]:8080", TOKEN, TOKEN, true},
    };
    for (const auto& c : cases) {
        const AccessRule rule(c.token);
        EXPECT_EQ(rule.Allows(c.peer, c.host, c.presented), c.allowed)
            << c.peer << " asking for " << c.host << " with '" << c.presented << "'";
    }
}

TEST(AccessRuleTest, TokensAreFreshRandomHex) {
    const std::string a = AccessRule::NewToken(), b = AccessRule::NewToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

TEST(AccessRuleTest, SameTokenComparesWholeTexts) {
    EXPECT_TRUE(SameToken("abc", "abc"));
    EXPECT_FALSE(SameToken("abc", "abd"));
    EXPECT_FALSE(SameToken("abc", "ab"));
    EXPECT_FALSE(SameToken("", "a"));
    EXPECT_TRUE(SameToken("", ""));
}

}  // namespace
