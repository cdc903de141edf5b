// The platform layer's small pieces: lines, text, key case, URLs, masking.
#include <gtest/gtest.h>

#include "lumora/platform/Errors.h"
#include "lumora/platform/KeyCase.h"
#include "lumora/platform/LineSplitter.h"
#include "lumora/platform/Redact.h"
#include "lumora/platform/Text.h"
#include "lumora/platform/Url.h"

namespace lumora {
namespace {

std::vector<std::string> split(std::string_view input, size_t piece,
                               size_t maxLine = LineSplitter::kDefaultMaxLine) {
  std::vector<std::string> lines;
  LineSplitter splitter(maxLine);
  auto onLine = [&](std::string_view l) { lines.emplace_back(l); };
  for (size_t at = 0; at < input.size(); at += piece)
    splitter.feed(input.substr(at, piece), onLine);
  splitter.finish(onLine);
  return lines;
}

TEST(LineSplitter, LineEndsAndEmptyLinesAtEveryPieceBoundary) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n\r\n\r\rb", {"a", "b"}},
      {"\n\n", {}},
      {"", {}},
      {"no end", {"no end"}},
      {"x\r\n\r\ny\n\nz", {"x", "y", "z"}},
      {"tab\tand  spaces \n", {"tab\tand  spaces "}},
  };
  for (const Case& c : cases) {
    for (size_t piece = 1; piece <= c.input.size() + 1; ++piece) {
      SCOPED_TRACE(testing::PrintToString(c.input) + " piece " + std::to_string(piece));
      EXPECT_EQ(split(c.input, piece), c.lines);
    }
  }
}

TEST(LineSplitter, ALineOverTheLimitFailsWhateverThePieces) {
  const std::string longLine(100, 'x');
  for (size_t piece : {size_t{1}, size_t{7}, size_t{200}}) {
    SCOPED_TRACE(piece);
    try {
      split("ok\n" + longLine + "\n", piece, 64);
      ADD_FAILURE() << "no failure";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.code(), TransportError::Code::lineTooLong);
      EXPECT_STREQ(e.what(),
                   "The server sent a line longer than 64 bytes; the reply was cut off there.");
    }
  }
  EXPECT_EQ(split(std::string(64, 'y').append("\n"), 5, 64).size(), 1u);
}

TEST(Text, Utf8ValidationAndRepair) {
  struct Case {
    std::string input;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"plain ascii, long enough to take the fast path", true,
       "plain ascii, long enough to take the fast path"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true,
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", false, "caf\xef\xbf\xbd"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"cut \xe2\x82", false, "cut \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(text::isValidUtf8(c.input), c.valid);
    EXPECT_EQ(text::repairedUtf8(c.input), c.repaired);
  }
}

TEST(Text, TrimmingRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trimmed(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(text::trimmed("\xc2\xa0\xe3\x80\x80word\xe2\x80\xa8"),
            "word");                                                 // NBSP, ideographic, LS
  EXPECT_EQ(text::trimmed("\xe2\x80\x8bword"), "\xe2\x80\x8bword");  // zero width: not a space
  EXPECT_EQ(text::trimmed("   "), "");
  EXPECT_EQ(text::trimmed("\xff "), "\xff");
}

TEST(KeyCase, ConversionsBothWays) {
  const std::pair<const char*, const char*> toSnake[] = {
      {"maxTokens", "max_tokens"}, {"imageUrl", "image_url"},         {"model", "model"},
      {"URLValue", "url_value"},   {"finishReason", "finish_reason"}, {"", ""}};
  for (auto [camel, snake] : toSnake) EXPECT_EQ(keycase::toSnakeCase(camel), snake) << camel;
  const std::pair<const char*, const char*> fromSnake[] = {{"finish_reason", "finishReason"},
                                                           {"FINISH_REASON", "finishReason"},
                                                           {"_private_key_", "_privateKey_"},
                                                           {"already", "already"},
                                                           {"alreadyCamel", "alreadyCamel"},
                                                           {"__", "__"},
                                                           {"a__b", "aB"}};
  for (auto [snake, camel] : fromSnake) EXPECT_EQ(keycase::fromSnakeCase(snake), camel) << snake;
  EXPECT_TRUE(keycase::snakeKeyMatches("finish_reason", "finishReason"));
  EXPECT_TRUE(keycase::snakeKeyMatches("finishReason", "finishReason"));
  EXPECT_FALSE(keycase::snakeKeyMatches("finishreason", "finishReason"));
}

TEST(Url, ParsingAppendingAndResolving) {
  EXPECT_FALSE(Url::parse("llm.example.org").has_value());
  EXPECT_FALSE(Url::parse("https://").has_value());
  EXPECT_FALSE(Url::parse("https://bad host").has_value());
  const Url base = *Url::parse("https://h.example/api/?q=1");
  EXPECT_EQ(base.appendingPath("/v1/chat").text(), "https://h.example/api/v1/chat?q=1");
  EXPECT_EQ(Url::parse("https://h.example")->appendingPath("v1/a b").text(),
            "https://h.example/v1/a%20b");
  EXPECT_EQ(Url::parse("https://h.example/a/b/")->resolving("openai")->text(),
            "https://h.example/a/b/openai");
  EXPECT_EQ(Url::parse("https://h.example/a/b")->resolving("openai")->text(),
            "https://h.example/a/openai");
  EXPECT_EQ(Url::parse("http://[::1]:8080/x")->host(), "[::1]");
  EXPECT_EQ(Url::parse("http://[::1]:8080/x")->port(), 8080);
  EXPECT_FALSE(Url::parse("http://h.example/x")->port().has_value());
  EXPECT_EQ(Url::parse("https://h.example/d")->withQueryItem("api-version", "2023-05-15").text(),
            "https://h.example/d?api-version=2023-05-15");
  const Url proxy = *Url::parse("http://proxy%20user:p%40ss%3Aword@proxy.example:3128");
  EXPECT_EQ(proxy.user(), "proxy user");
  EXPECT_EQ(proxy.password(), "p@ss:word");
  EXPECT_EQ(proxy.port(), 3128);
  EXPECT_EQ(Url::parse("https://h.example/x")->password(), "");
}

TEST(Redact, MaskingAndScrubbing) {
  EXPECT_EQ(redact::masked("sk-test-0123456789"), "…6789");
  EXPECT_EQ(redact::masked("short12"), "…");
  EXPECT_EQ(redact::masked("clé-secrète-€€€€"), "…€€€€");
  redact::registerSecret("sk-test-abc");
  redact::registerSecret("sk-test-abcdef-long");
  EXPECT_EQ(redact::scrub("keys sk-test-abcdef-long and sk-test-abc, twice sk-test-abc"),
            "keys …long and …-abc, twice …-abc");
  redact::clearSecrets();
}

// A server may echo a key JSON-escaped or percent-encoded; each form shows masked as the key.
TEST(Redact, TheFormsAKeyTakesInServerTexts) {
  const std::string key = "sk/a\\b\"c+d=e";  // sk/a\b"c+d=e
  redact::registerSecret(key);
  const std::string forms[] = {
      "raw sk/a\\b\"c+d=e.",
      "{\"error\":\"bad key sk\\/a\\\\b\\\"c+d=e\"}",
      "url ?key=sk%2Fa%5Cb%22c%2Bd%3De&x",
      "url ?key=sk%2fa%5cb%22c%2bd%3de&x",
  };
  for (const std::string& form : forms) {
    const std::string out = redact::scrub(form);
    EXPECT_NE(out.find("…+d=e"), std::string::npos) << out;
    EXPECT_EQ(out.find("sk"), std::string::npos) << out;
  }
  redact::clearSecrets();
}

TEST(Redact, TheCredentialsInsideAUrl) {
  using V = std::vector<std::string>;
  const struct {
    const char* url;
    V secrets;
  } cases[] = {
      {"http://bob:hunter2x@proxy.example:3128", {"bob:hunter2x", "hunter2x"}},
      {"https://ghp_tokenvalue@git.example/x", {"ghp_tokenvalue"}},
      {"https://r.openai.azure.com/?api-key=abcd1234efgh&api-version=2024-02-01",
       {"abcd1234efgh"}},
      {"https://a.example/v1?Key=AIza%2Bsecret#frag", {"AIza%2Bsecret", "AIza+secret"}},
      {"https://blob.example/c?sv=2022&sig=Zm9vYmFy%3D&se=2030", {"Zm9vYmFy%3D", "Zm9vYmFy="}},
      {"https://gw.example/?access_token=tok-0001;code=auth-code-9", {"tok-0001", "auth-code-9"}},
      {"user:password@llm.example", {"user:password", "password"}},
      {"https://h.example/v1/chat?model=gpt-4o&stream=true", {}},
      {"https://h.example/?key=abc", {}},  // too short to be a credential worth masking
      {"You're my assistant, please reply to bob@example.org?key=1234", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::urlSecrets(c.url), c.secrets) << c.url;

  redact::registerUrlSecrets("http://bob:hunter2x@proxy.example:3128");
  EXPECT_EQ(redact::scrub("CONNECT via http://bob:hunter2x@proxy.example:3128 (hunter2x)"),
            "CONNECT via http://…er2x@proxy.example:3128 (…er2x)");
  redact::clearSecrets();
}

}  // namespace
}  // namespace lumora
