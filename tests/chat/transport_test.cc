// The whole road over a real socket: the libcurl transport, the stream and its faults, down
// to a thousand broken streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "lumora/chat/Errors.h"
#include "lumora/routing/OpenAIClient.h"
#include "lumora/platform/Errors.h"
#include "lumora/platform/Redact.h"
#include "lumora/platform/Text.h"
#include "lumora/store/DefaultsStore.h"
#include "support/FakeTransport.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::Response;
using testing::ScriptedServer;
using testing::sseRecord;

class TransportTest : public ::testing::Test {
 protected:
  TransportTest() : shared_(dir_ / "shared.json") {
    // The loopback server is reached directly, whatever proxies the environment names.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    setenv("LUMORA_OPENAI_BASE_URL", server_.baseUrl().c_str(), 1);
  }
  ~TransportTest() override { unsetenv("LUMORA_OPENAI_BASE_URL"); }

  ChunkStream start(std::stop_token stop = {}) {
    OpenAIClient client(OpenAiService{"sk-test-transport-1234"}, env_);
    return client.streamChat("gpt-4o", {{"user", "hi", std::nullopt}}, 1.0, stop);
  }

  // Drains `stream`; returns the last text and the failure text (empty when it ended).
  static std::pair<std::string, std::string> drain(ChunkStream& stream) {
    std::string text;
    try {
      while (auto chunk = stream.next()) text = chunk->completed.str();
    } catch (const std::exception& e) {
      return {text, describeFailure(e)};
    }
    return {text, ""};
  }

  ScriptedServer server_;
  testing::TempDir dir_;
  DefaultsStore shared_;
  ChatEnvironment env_{shared_, defaultTransport()};
};

TEST_F(TransportTest, TheServerReceivesTheRequestAsBuilt) {
  server_.enqueue(Response::stream(sseRecord("Hi") + "data: [DONE]\n\n", 5));
  ChunkStream stream = start();
  EXPECT_EQ(drain(stream), std::make_pair(std::string("Hi"), std::string()));
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto r = server_.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-transport-1234");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Accept"), "text/event-stream");
  EXPECT_EQ(
      r.body,
      R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"stream":true,"temperature":1.0})");
}

TEST_F(TransportTest, BodyFaultsKeepTheTextSoFarAndFailClearly) {
  struct Case {
    const char* name;
    Response response;
    std::chrono::milliseconds idle;
    std::pair<std::string, std::string> expected;
  };
  const std::string two = sseRecord("One") + sseRecord(" two");
  Case cases[] = {
      {"dropped mid-body (chunked)",
       Response::closeMidBody(two + sseRecord(" three"), two.size() + 10, Framing::kChunked),
       60'000ms,
       {"One two", "The network connection was lost."}},
      {"stalled longer than the idle timeout",
       Response::stallThenSend(two, 3s, sseRecord(" late")),
       300ms,
       {"One two", "The request timed out."}},
      {"a long stream with pauses shorter than the timeout is not cut",
       Response::stream(two + sseRecord(" three"), 40, Framing::kChunked, 120ms),
       300ms,
       {"One two three", ""}},
      {"the last line without a line end still counts",
       Response::stream(sseRecord("A") + "data: "
                                         "{\"id\":\"a\",\"object\":\"o\",\"created\":1,\"model\":"
                                         "\"m\",\"choices\":[{\"delta\":{\"content\":\"B\"}}]}",
                        9, Framing::kCloseDelimited),
       60'000ms,
       {"AB", ""}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.idleTimeout = c.idle;
    server_.enqueue(std::move(c.response));
    ChunkStream stream = start();
    EXPECT_EQ(drain(stream), c.expected);
  }
}

// A status line that is not HTTP is the server's fault, said as such (not as a bad URL), and
// its number is not read on into an overflow.
TEST_F(TransportTest, AStatusLineThatIsNotHttpIsABadReply) {
  const char* const statusLines[] = {
      "HTTP/1.1 2000000000000000000000 OK",
      "HTTP/1.1 5039999999999999999999 Busy",
      "HTTP/1.1 20 OK",
      "HTTP/7.1 200 OK",
      "SMTP 220 ready",
  };
  for (const char* line : statusLines) {
    SCOPED_TRACE(line);
    Response response = Response::stream(sseRecord("Hi") + "data: [DONE]\n\n", 5);
    response.statusLine = line;
    server_.enqueue(std::move(response));
    try {
      ChunkStream stream = start();
      ADD_FAILURE() << "the reply was taken: " << drain(stream).first;
    } catch (const TransportError& e) {
      EXPECT_EQ(e.code(), TransportError::Code::badServerResponse);
      EXPECT_THAT(e.what(), ::testing::StartsWith("The server's reply is not valid HTTP."));
    }
  }
  // The same refusal from libcurl before anything is sent is about the URL.
  setenv("LUMORA_OPENAI_BASE_URL", "nosuchscheme://127.0.0.1:1", 1);
  try {
    start();
    ADD_FAILURE() << "a URL of no protocol libcurl knows was taken";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.code(), TransportError::Code::badURL) << e.what();
    EXPECT_THAT(e.what(), ::testing::StartsWith("unsupported URL"));
  }
}

TEST_F(TransportTest, ARefusedConnectionSaysSo) {
  int port;
  {
    ScriptedServer gone;
    port = gone.port();
  }
  setenv("LUMORA_OPENAI_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  try {
    start();
    ADD_FAILURE() << "no failure";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.code(), TransportError::Code::cannotConnect);
    EXPECT_TRUE(describeFailure(e).starts_with("Could not connect to the server.")) << e.what();
  }
}

TEST_F(TransportTest, AStalledHeadTimesOut) {
  env_.idleTimeout = 200ms;
  Response slow = Response::stream(sseRecord("x"), 64);
  slow.headDelay = 3s;
  server_.enqueue(std::move(slow));
  try {
    start();
    ADD_FAILURE() << "no failure";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.code(), TransportError::Code::timedOut);
  }
}

// A stop mid-stream ends the consumer's iteration with the text so far, and the transfer is
// aborted within 100 ms so that the server stops generating (and billing) the reply.
TEST_F(TransportTest, StopEndsTheIterationAndTheTransferWithin100ms) {
  server_.enqueue(Response::stallThenSend(sseRecord("So far"), 10s, sseRecord(" never")));
  std::stop_source stop;
  ChunkStream stream = start(stop.get_token());
  auto first = stream.next(stop.get_token());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->completed.str(), "So far");
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop.request_stop();
  EXPECT_FALSE(stream.next(stop.get_token()).has_value());
  { ChunkStream gone = std::move(stream); }  // the consumer lets go
  const auto hungUp = server_.waitForClientDisconnect(2s);
  ASSERT_TRUE(hungUp.has_value());
  EXPECT_LT(*hungUp - stoppedAt, 100ms);
}

TEST_F(TransportTest, StopWhileWaitingForTheHeadIsACancellation) {
  Response slow = Response::stream(sseRecord("x"), 64);
  slow.headDelay = 10s;
  server_.enqueue(std::move(slow));
  std::stop_source stop;
  std::thread stopper([&] {
    server_.waitForRequests(1, 5s);
    stop.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(start(stop.get_token()), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  stopper.join();
}

TEST_F(TransportTest, TheHttpsProxyCarriesHttpsOnly) {
  ScriptedServer proxy;
  proxy.setDefaultResponse(Response::json(502, "no"));
  shared_.set("httpsProxyUrl", " " + proxy.baseUrl() + " ");
  // An https URL goes through the proxy as a CONNECT tunnel.
  setenv("LUMORA_OPENAI_BASE_URL", "https://api.example.invalid", 1);
  EXPECT_THROW(start(), TransportError);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "api.example.invalid:443");
  EXPECT_FALSE(proxy.requests()[0].header("Proxy-Authorization"));
  // The proxy's user and password (percent-decoded) authenticate to it, and show nowhere.
  std::string withUser = proxy.baseUrl();
  withUser.insert(withUser.find("://") + 3, "bob:s3cr%40t-pw@");
  shared_.set("httpsProxyUrl", withUser);
  try {
    start();
    ADD_FAILURE() << "the proxy refused the tunnel";
  } catch (const TransportError& e) {
    EXPECT_EQ(describeFailure(e).find("s3cr"), std::string::npos) << describeFailure(e);
  }
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(proxy.requests()[1].header("Proxy-Authorization"), "Basic Ym9iOnMzY3JAdC1wdw==");
  EXPECT_EQ(redact::scrub(withUser).find("s3cr"), std::string::npos);
  // A plain http URL goes out directly, even with a proxy in the environment.
  setenv("http_proxy", proxy.baseUrl().c_str(), 1);
  setenv("LUMORA_OPENAI_BASE_URL", server_.baseUrl().c_str(), 1);
  server_.enqueue(Response::stream(sseRecord("direct"), 64));
  ChunkStream stream = start();
  EXPECT_EQ(drain(stream).first, "direct");
  EXPECT_EQ(proxy.requests().size(), 2u);
  unsetenv("http_proxy");
}

// What a consumer saw of one stream.
struct StreamRun {
  std::vector<std::string> texts;  // each chunk's whole reply so far
  std::optional<TransportError::Code> failure;
  std::string failureText;
  std::string last() const { return texts.empty() ? "" : texts.back(); }
};

// Faults injected under a real stream: connections broken at random points, a server that
// drips, a line that never ends, a reply that never ends, and UTF-8 cut or broken at chunk
// boundaries. No run may crash, hang past its idle timeout, or lose text it had shown.
class TransportFaultTest : public TransportTest {
 protected:
  // A hang ends as a timedOut failure, which the tests refuse.
  TransportFaultTest() { env_.idleTimeout = 5s; }

  StreamRun run() {
    StreamRun result;
    try {
      ChunkStream stream = start();
      while (auto chunk = stream.next()) result.texts.push_back(chunk->completed.str());
    } catch (const TransportError& e) {
      result.failure = e.code();
      result.failureText = describeFailure(e);
    } catch (const std::exception& e) {
      result.failure = TransportError::Code::other;
      result.failureText = describeFailure(e);
    }
    return result;
  }
};

// Every text a run showed begins with the one before it: nothing shown is taken back.
void expectGrowing(const StreamRun& run, const std::string& whole) {
  for (size_t i = 0; i < run.texts.size(); ++i) {
    EXPECT_EQ(whole.compare(0, run.texts[i].size(), run.texts[i]), 0) << run.texts[i];
    if (i > 0) {
      EXPECT_GE(run.texts[i].size(), run.texts[i - 1].size());
    }
  }
}

TEST_F(TransportFaultTest, AThousandStreamsBrokenAtRandomPoints) {
  std::string body;
  std::string whole;
  std::vector<size_t> recordEnds;  // where each record's line ends in the body
  std::vector<size_t> textAfter;   // the reply's length once that record is read
  for (int i = 0; i < 12; ++i) {
    const std::string word = "wörd" + std::to_string(i) + " ";
    body += sseRecord(word);
    whole += word;
    recordEnds.push_back(body.find('\n', body.size() - 3));
    textAfter.push_back(whole.size());
  }
  body += "data: [DONE]\n\n";

  std::mt19937 random(20261123);
  for (int i = 0; i < 1000; ++i) {
    const size_t cut = std::uniform_int_distribution<size_t>(0, body.size() - 1)(random);
    const bool reset = i % 2 == 0;
    Response response = Response::stream(body.substr(0, cut), 0, Framing::kChunked);
    if (cut > 0) response.sleep(1ms);  // lets the bytes leave before the break
    reset ? response.reset() : response.close();
    server_.enqueue(std::move(response));

    const StreamRun r = run();
    SCOPED_TRACE("stream " + std::to_string(i) + " cut at byte " + std::to_string(cut) +
                 (reset ? " by a reset" : " by a close"));
    ASSERT_TRUE(r.failure.has_value()) << "a broken stream ended as if whole";
    EXPECT_NE(*r.failure, TransportError::Code::timedOut) << r.failureText;
    expectGrowing(r, whole);
    // A close delivers every byte before it: the reply holds exactly the records ended by then.
    if (!reset) {
      size_t expected = 0;
      for (size_t k = 0; k < recordEnds.size() && recordEnds[k] < cut; ++k) expected = textAfter[k];
      EXPECT_EQ(r.last().size(), expected);
    }
  }
}

TEST_F(TransportFaultTest, AServerThatDripsOneByteEveryTenthOfASecond) {
  // Far slower than any real server, but every byte comes well within the idle timeout, so the
  // reply arrives whole, its UTF-8 put together from single bytes.
  env_.idleTimeout = 1s;
  const std::string record = sseRecord("é✓");
  const size_t from = record.find("é");
  Response drip;
  drip.framing = Framing::kChunked;
  drip.send(record.substr(0, from));
  for (size_t i = from; i < record.size(); ++i) drip.sleep(100ms).send(record.substr(i, 1));
  drip.send("data: [DONE]\n\n");
  server_.enqueue(std::move(drip));
  const StreamRun r = run();
  EXPECT_FALSE(r.failure) << r.failureText;
  EXPECT_EQ(r.last(), "é✓");
}

TEST_F(TransportFaultTest, ALineOrAReplyWithoutEndIsCutOffWithWhatCameKept) {
  struct Case {
    const char* name;
    std::string body;
    size_t maxReply;
    TransportError::Code failure;
    const char* text;
  };
  std::string endless;
  for (int i = 0; i < 200; ++i) endless += sseRecord("0123456789");
  const Case cases[] = {
      {"a 100 MB line", sseRecord("Before") + "data: {\"x\":\"" + std::string(100 << 20, 'a'),
       size_t{16} << 20, TransportError::Code::lineTooLong,
       "The server sent a line longer than 64 MiB; the reply was cut off there."},
      {"a reply past its limit", endless, 1000, TransportError::Code::replyTooLong,
       "The reply passed 1000 bytes, the limit of the setting \"maxReplyMiB\"; it was cut off "
       "there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.maxReplyBytes = c.maxReply;
    server_.enqueue(Response::stream(c.body, 1 << 20));
    const StreamRun r = run();
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(*r.failure, c.failure);
    EXPECT_EQ(r.failureText, c.text);
    ASSERT_FALSE(r.texts.empty());
    EXPECT_LE(r.last().size(), c.maxReply);
    EXPECT_TRUE(r.last().starts_with(c.failure == TransportError::Code::lineTooLong ? "Before"
                                                                                    : "0123456789"));
  }
}

TEST_F(TransportFaultTest, Utf8CutOrBrokenAtChunkBoundaries) {
  // Pieces of one byte, apart in time, so that every character's bytes arrive in reads of
  // their own.
  const std::string words = "Grüße, 你好, 👋🏽!";
  std::string body;
  for (const char* word : {"Grüße, ", "你好, ", "👋🏽!"}) body += sseRecord(word);
  body += "data: [DONE]\n\n";
  server_.enqueue(Response::stream(body, 1, Framing::kChunked, 1ms));
  StreamRun r = run();
  EXPECT_FALSE(r.failure) << r.failureText;
  EXPECT_EQ(r.last(), words);

  // Bytes that are not UTF-8 inside a record, at a piece boundary: the text before stays, and
  // what is shown is UTF-8 all the same.
  const std::string broken = sseRecord("ok ") + sseRecord("bad \xC3") + sseRecord("\xFF end") +
                             "data: [DONE]\n\n";
  server_.enqueue(Response::stream(broken, 7, Framing::kChunked, 1ms));
  r = run();
  ASSERT_FALSE(r.texts.empty()) << r.failureText;
  EXPECT_TRUE(r.last().starts_with("ok ")) << r.last();
  for (const std::string& text : r.texts) EXPECT_TRUE(text::isValidUtf8(text)) << text;
}

}  // namespace
}  // namespace lumora
