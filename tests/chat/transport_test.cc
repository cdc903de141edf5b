// The whole road over a real socket: the libcurl transport, the stream and its faults.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lumora/chat/Errors.h"
#include "lumora/chat/OpenAIClient.h"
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
  // A plain http URL goes out directly, even with a proxy in the environment.
  setenv("http_proxy", proxy.baseUrl().c_str(), 1);
  setenv("LUMORA_OPENAI_BASE_URL", server_.baseUrl().c_str(), 1);
  server_.enqueue(Response::stream(sseRecord("direct"), 64));
  ChunkStream stream = start();
  EXPECT_EQ(drain(stream).first, "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);
  unsetenv("http_proxy");
}

}  // namespace
}  // namespace lumora
