// HTTPS through a CONNECT proxy on loopback: which proxy the machine's settings choose, the
// tunnel with TLS verified end to end inside it, and every way a proxy can refuse or stall.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScriptedServer.h"
#include "TestAuthority.h"
#include "transport/Error.h"
#include "transport/ProxyConfig.h"
#include "transport/Request.h"
#include "transport/WorkerPool.h"

namespace {

using namespace std::chrono_literals;
using zarntest::ScriptedServer;
using Connection = ScriptedServer::Connection;
using sion::ProxyConfig;
using sion::ProxyEndpoint;
using sion::ProxySources;

TEST(ProxyConfig, ChoosesTheProxyForEachServer) {
  const ProxyEndpoint plain{"127.0.0.1", 3128, ""};
  const struct { ProxySources sources; std::string protocol, host; std::optional<ProxyEndpoint> proxy; } cases[] = {
      {{"http://u%40x:p%3Ass@127.0.0.1:3128/"}, "https", "api.example", ProxyEndpoint{"127.0.0.1", 3128, "Basic dUB4OnA6c3M="}},
      {{"127.0.0.1"}, "https", "api.example", ProxyEndpoint{"127.0.0.1", 1080, ""}},
      {{"HTTP://[::1]:8080"}, "https", "api.example", ProxyEndpoint{"::1", 8080, ""}},
      {{"http://127.0.0.1:3128"}, "http", "api.example", std::nullopt},
      {{"socks5://127.0.0.1:1080"}, "https", "api.example", std::nullopt},
      {{"http://127.0.0.1:99999"}, "https", "api.example", std::nullopt},
      {{"127.0.0.1:3128", "example.com"}, "https", "API.Example.com.", std::nullopt},
      {{"127.0.0.1:3128", "example.com"}, "https", "notexample.com", plain},
      {{"127.0.0.1:3128", "*"}, "https", "api.example", std::nullopt},
      {{"127.0.0.1:3128", " .a.test, 10.0.0.1 ,[::1]:443"}, "https", "::1", std::nullopt},
      {{"127.0.0.1:3128", "10.0.0.1,::1"}, "https", "110.0.0.1", plain},
      {{std::nullopt, std::nullopt, "http=127.0.0.2:80;https=127.0.0.1:3128", "<local>;*.corp.test"}, "https",
       "api.example", plain},
      {{std::nullopt, std::nullopt, "127.0.0.1:3128", "<local>;*.corp.test"}, "https", "intranet", std::nullopt},
      {{std::nullopt, std::nullopt, "127.0.0.1:3128", "<local>;*.corp.test"}, "https", "A.corp.test.", std::nullopt},
      {{std::nullopt, std::nullopt, "http=127.0.0.2:80"}, "https", "api.example", std::nullopt},
      // The variables win over the system's setting, bypass list and all.
      {{"127.0.0.1:3128", std::nullopt, "127.0.0.2:80", "*"}, "https", "api.example", plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.proxyUrl.value_or("") + " | " + c.sources.noProxy.value_or("") + " | " + c.host);
    EXPECT_EQ(ProxyConfig(c.sources).For(c.protocol, c.host), c.proxy);
  }
  // Upper case first, then lower; HTTPS_ before ALL_.
  const std::map<std::string, std::string> env = {
      {"https_proxy", "127.0.0.1:1"}, {"ALL_PROXY", "127.0.0.1:2"}, {"no_proxy", "a.test"}};
  const ProxySources read = ProxyConfig::ReadSources(
      [&env](const char* name) { return env.contains(name) ? std::optional(env.at(name)) : std::nullopt; });
  EXPECT_EQ(read.proxyUrl.value_or("") + " " + read.noProxy.value_or(""), "127.0.0.1:1 a.test");
}

// "<status> <body>" or "! <error>", and the failure's kind.
std::pair<std::string, sion::FailureKind> Post(const std::string& url, const ProxySources& sources) {
  sion::Request request;
  request.SetBody("ping").SetMethod(sion::Method::Post);
  request.proxies = std::make_shared<const ProxyConfig>(sources);
  try {
    const sion::Response reply = request.Send(url);
    return {reply.statusCode + " " + std::string(reply.body.begin(), reply.body.end()), sion::FailureKind::Other};
  } catch (const sion::Error& e) {
    return {std::string("! ") + e.what(), e.kind()};
  }
}

const std::string kServerReply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nserved";
TEST(ProxyTunnel, CarriesVerifiedTlsToTheServerUnlessBypassed) {
  const auto& authority = zarntest::TrustedAuthority();
  const struct { zarncert::KeyCert identity; std::string noProxy, expect; bool throughProxy; } cases[] = {
      {zarncert::MakeServerCert(authority, {"localhost"}, {"127.0.0.1"}), "", "200 served", true},
      {zarncert::MakeServerCert(authority, {"localhost"}, {"127.0.0.2"}), "", "! TLS握手失败:IP address mismatch", true},
      {zarncert::MakeServerCert(authority, {"localhost"}, {"127.0.0.1"}), "localhost,127.0.0.1", "200 served", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    ScriptedServer server([](Connection& s) { s.ReadRequest(); s.Send(kServerReply); }, c.identity);
    const std::uint16_t serverPort = static_cast<std::uint16_t>(std::stoi(server.Url("").substr(18)));
    ScriptedServer proxy([serverPort](Connection& p) {
      p.ReadRequest();
      p.Send("HTTP/1.1 200 Connection established\r\n\r\n");
      p.Relay(serverPort);
    });
    const std::string proxyUrl = "http://us%3Aer:pw@" + proxy.Url("").substr(7);
    EXPECT_EQ(Post(server.Url("/pay"), {proxyUrl, c.noProxy}).first, c.expect);
    const std::string authority = "127.0.0.1:" + std::to_string(serverPort);
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>(c.throughProxy, "CONNECT " + authority + " HTTP/1.1\r\nHost: " +
                                                         authority + "\r\nProxy-Authorization: Basic dXM6ZXI6cHc=\r\n\r\n"));
  }
}

TEST(ProxyTunnel, EveryRefusalIsTheProxysNeverTheServersReply) {
  const struct { std::string answer, expect; } cases[] = {  // no answer: the proxy closes
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 29\r\n\r\n{\"code\":200,\"msg\":\"success\"}",
       "HTTP 407 Proxy Authentication Required"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", "HTTP 403 Forbidden"},
      {"HTTP/1.0 502 Bad Gateway\r\nConnection: close\r\n\r\n", "HTTP 502 Bad Gateway"},
      {"", "连接被对端关闭"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "解析错误"},
      {"HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "解析错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    ScriptedServer proxy([&c](Connection& p) { p.ReadRequest(); p.Send(c.answer); });
    const std::string at = proxy.Url("").substr(7);
    EXPECT_EQ(Post("https://127.0.0.1:9/", {at}), std::pair("! 代理服务器错误:" + at + " " + c.expect, sion::FailureKind::Proxy));
  }
}

// Exit stops the worker pool: a proxy that never answers CONNECT must not hold it, and the call
// it cuts short hears so once.
TEST(ProxyTunnel, AStallingProxyDoesNotHoldTheWorkersStop) {
  ScriptedServer proxy([](Connection& p) { p.ReadRequest(); p.HoldUntilReleased(); });
  std::vector<std::string> heard;  // written by the worker, read after Stop joined it
  const std::string at = proxy.Url("").substr(7);
  sion::WorkerPool pool(1, sion::DefaultThreadLauncher(), {}, [&at] { return ProxyConfig(ProxySources{at}); });
  ASSERT_TRUE(pool.Start());
  pool.Submit([] { return sion::Request().SetUrl("https://127.0.0.1:9/").SetMethod(sion::Method::Post); },
              [&heard](sion::AsyncResponse r) { heard.push_back(r.err); });
  ASSERT_TRUE(proxy.WaitForConnections(1));
  const auto start = std::chrono::steady_clock::now();
  pool.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(heard, std::vector<std::string>{"请求已取消"});
}

}  // namespace
