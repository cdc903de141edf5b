// Credentials inside URL settings (a proxy's password, an endpoint's "?api-key=", a token in a
// server's address) never show in clear in any output of the command, whatever it prints.
#include <gtest/gtest.h>

#include <fstream>

#include "support/LumoraHome.h"
#include "support/ScriptedServer.h"

namespace lumora {
namespace {

std::string messageIn(const testing::LumoraHome& home) {
  const auto path = home.path() / "message.eml";
  std::ofstream(path) << "From: a@example.org\nSubject: hi\n\nHello\n";
  return path.string();
}

// The parts of each value that must never be printed; each ends in four digits, which a mask
// may show.
constexpr const char* kSecretParts[] = {"PXPASS", "CDPASS", "CDKEY",  "GWTOKEN", "AZKEY",
                                        "OLPASS", "OCPASS", "OCSIG", "TMPASS",  "TMSIG"};

class SecretsInOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::pair<const char*, std::string> settings[] = {
        {"httpsProxyUrl", "http://pxuser:PXPASS-7001@127.0.0.1:9"},
        {"customApiDomain", "https://cduser:CDPASS-7002@custom.example/v1?key=CDKEY-7003"},
        {"aiGateway", "https://gw.example/acct?access_token=GWTOKEN-7004"},
        {"azureEndPoint", "https://az.example/?api-key=AZKEY-7005&api-version=2024-02-01"},
        {"azureApiKey", "az-key-credential-0001"},
        {"apiKey", "sk-secrets-test-0001"},
        {"ollamaURL", "http://oluser:OLPASS-7006@127.0.0.1:11434"},
        {"openAICompatibleEndpoint", "https://ocuser:OCPASS-7007@compat.example/?sig=OCSIG-7008"},
        {"openAICompatibleApiKey", "oc-key-credential-0001"},
    };
    for (const auto& [key, value] : settings) {
      const auto r = home_.run({"settings", "set", key, value});
      ASSERT_EQ(r.status, 0) << key << ": " << r.err;
    }
    const auto team =
        home_.run({"teams", "add", "https://tm:TMPASS-7009@team.example/?sig=TMSIG-7010", "tm-token-0001"});
    ASSERT_EQ(team.status, 0) << team.err;
  }

  // Every secret part absent from both streams of `args`.
  void expectClean(std::vector<std::string> args) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto r = home_.run(args, {{"LUMORA_DEBUG", "1"}});
    for (const char* part : kSecretParts) {
      EXPECT_EQ(r.out.find(part), std::string::npos) << part << " in\n" << r.out;
      EXPECT_EQ(r.err.find(part), std::string::npos) << part << " in\n" << r.err;
    }
    runs_ += r.out.size() + r.err.size();
  }

  testing::LumoraHome home_;
  size_t runs_ = 0;
};

TEST_F(SecretsInOutputTest, NoCommandShowsACredentialInsideAUrl) {
  expectClean({"settings", "list"});
  for (const char* key : {"httpsProxyUrl", "customApiDomain", "aiGateway", "azureEndPoint",
                          "ollamaURL", "openAICompatibleEndpoint"}) {
    expectClean({"settings", "get", key});
  }
  expectClean({"teams", "list"});
  expectClean({"models"});
  const std::string message = messageIn(home_);
  for (const char* model : {"gpt-4o", "gpt-3.5-turbo", "llama3:8b", "claude-3-opus-20240229",
                            "mistral-large-latest"}) {
    expectClean({"route", model});
    expectClean({"reply", "--dry-run", "--debug", "--model", model, message});
  }
  // A real run, through the proxy that is not there: the error and the debug lines.
  expectClean({"reply", "--debug", "--model", "gpt-4o", message});
  EXPECT_GT(runs_, 2000u) << "the commands printed what they are for";
}

// A server that echoes the key back in its error, JSON-escaped as some do: the debug line of
// the error body and the error text show it masked.
TEST(SecretsInErrors, AKeyEchoedJsonEscapedIsMasked) {
  testing::LumoraHome home;
  testing::ScriptedServer server;
  server.setDefaultResponse(testing::Response::json(
      401, R"({"error":{"message":"Incorrect API key provided: sk\/echo\"test\\0001-4242"}})"));
  ASSERT_EQ(home.run({"settings", "set", "apiKey", R"(sk/echo"test\0001-4242)"}).status, 0);
  const std::string message = messageIn(home);
  const auto r = home.run({"reply", "--debug", "--model", "gpt-4o", message},
                          {{"LUMORA_OPENAI_BASE_URL", server.baseUrl()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("echo"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("…4242"), std::string::npos) << "the mask's last characters:\n" << r.err;
}

}  // namespace
}  // namespace lumora
