#include "net/proxy.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

/// The address to show, then the note.
std::string shown(const ProxySettings& settings) {
  const ResolvedProxy proxy = resolve_proxy(settings);
  EXPECT_EQ(proxy.url.has_value(), proxy.effective.has_value());
  return proxy.effective.value_or("") + "|" + proxy.note.value_or("");
}

TEST(Proxy, ManualSettingsGiveAnAddressOrANoteButNeverThePassword) {
  using enum ProxyMode;
  const std::pair<ProxySettings, const char*> cases[] = {
      {{direct, "proxy", 3128}, "|"},
      {{manual, " "}, "|No proxy host set: connections go direct."},
      {{manual, "proxy", 1, "a:b"}, "|A proxy username cannot contain ':'."},
      {{manual, "proxy/"}, "http://proxy|No proxy port set: port 80 is assumed."},
      {{manual, "proxy", 3128, "ann", "se@cr://et"}, "http://ann:***@proxy:3128|"},
      {{manual, "http://proxy", 1, "ann", "secret"}, "|unsupported scheme \"ann:***@http\""},
      {{manual, "SOCKS5://proxy", 1}, "|SOCKS proxies are not supported"}};
  for (const auto& [settings, expected] : cases) EXPECT_EQ(shown(settings), expected);
}

TEST(Proxy, TheSystemsComesFromTheFirstVariableThatIsSet) {
  const std::pair<const char*, const char*> cases[] = {
      {" ", "http://second:1|"},
      {" HTTP://ann:se@cret@proxy:8/ ", "http://ann:***@proxy:8|"},
      {"https://ann:secret@proxy", "|System proxy \"https://ann:***@proxy\" unusable: unsupported scheme \"https\"."},
      {"ann:se://cret@proxy", "|System proxy \"ann:***@proxy\" unusable: malformed address."},
      {"http://", "|System proxy \"http://\" unusable: no host."}};
  setenv("HTTPS_PROXY", "second:1", 1);
  for (const auto& [value, expected] : cases) {
    setenv("https_proxy", value, 1);
    EXPECT_EQ(shown({}), expected);
  }
}

}  // namespace
}  // namespace korvane
