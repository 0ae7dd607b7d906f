/*
 * Feeds small XML lists to the parser, fetches one from a local https server, and compares
 * versions that plain text order or a count of parts would get wrong.
 */
#include "script/library/catalogue.h"

#include <gmock/gmock.h>

#include "support/web_server.h"

namespace korvane {
namespace {

TEST(Catalogue, KeepsTheEntriesThatHaveAnAddress) {
  const Catalogue catalogue = parse_catalogue(R"(<scripts><other/><script><name>No address</name></script>
      <script><name> A &amp; B </name><extra/><url>http://host/a.js</url>
      <release_notes><note>1.2: new</note> <note><![CDATA[1.1: <old>]]></note></release_notes></script></scripts>)")
                                  .value();
  ASSERT_EQ(catalogue.size(), 1);
  EXPECT_EQ(catalogue[0].name, "A & B");
  // Each note is a piece of its own, and the blank between them is none. CDATA keeps its angle
  // brackets as text.
  EXPECT_EQ(catalogue[0].release_notes, "1.2: new\n1.1: <old>");
  // The first and the last do not parse; the middle one does, but has no list of scripts.
  for (const char* other : {"", "<html/>", "<scripts><script>"}) EXPECT_FALSE(parse_catalogue(other)) << other;
}

TEST(Catalogue, ASecureOneListsOnlySecureScripts) {
  const WebServer web(WebServer::Scheme::https);
  // Set before the fetch, which has to accept the test server's certificate.
  setenv("SSL_CERT_FILE", web.certificate().c_str(), 1);
  const std::string url = web.serve("list",
                                    "<scripts><script><url>http://host/a.js</url></script>"
                                    "<script><url>https://host/b.js</url></script></scripts>");
  EXPECT_THAT(fetch_catalogue(url, {ProxyMode::direct}).value(),
              testing::ElementsAre(testing::Field(&OnlineScript::url, "https://host/b.js")));
  // Fails before any request is made.
  EXPECT_EQ(fetch_catalogue("", {}).error(), "network: no catalogue address is set");
}

TEST(Catalogue, ComparesVersionsByTheirNumbers) {
  EXPECT_TRUE(is_newer_version("1.10", "1.9"));
  EXPECT_TRUE(is_newer_version("1.0.1", "1"));
  // An empty version has no numbers, so any number above zero is newer.
  EXPECT_TRUE(is_newer_version("0.1", ""));
  EXPECT_FALSE(is_newer_version("1.0", "1"));
  EXPECT_FALSE(is_newer_version("1.9", "2"));
}

}  // namespace
}  // namespace korvane
