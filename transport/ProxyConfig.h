// Which HTTP proxy, if any, carries a request to a given server: the proxy settings of the
// player's machine, read once when the SDK starts and fixed afterwards.
//
// Sources, first found wins: HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy; then (on Windows)
// the user's own proxy setting. NO_PROXY (else no_proxy) lists the servers reached directly;
// with a variable proxy the system's bypass list is not used, and with the system's proxy its
// own bypass list is. Only "https" requests are carried, through a CONNECT tunnel (ProxyTunnel.h);
// plain "http" requests always go direct.
//
// Immutable after construction, so one object serves every worker at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sion {

struct ProxyEndpoint {
  std::string host;           // name or address of the proxy, IPv6 without brackets
  int32_t port = 1080;        // as curl, when the URL names none
  std::string authorization;  // "Basic <base64 of user:password>", or empty
  bool operator==(const ProxyEndpoint&) const = default;
};

// The proxy settings of the machine as found, before they are read.
struct ProxySources {
  std::optional<std::string> proxyUrl;  // "[http://][user[:password]@]host[:port][/]"
  std::optional<std::string> noProxy;   // "a.example,.b.example,10.1.2.3,::1" or "*"
  // From the system's setting (Windows): "host:port" or "http=h:p;https=h:p", and its bypass
  // list ("<local>;*.example.com;10.*"). Used only when `proxyUrl` is empty.
  std::optional<std::string> systemProxy;
  std::optional<std::string> systemBypass;
};

class ProxyConfig {
 public:
  ProxyConfig() = default;  // every request goes direct
  explicit ProxyConfig(const ProxySources& sources);

  // The proxy for an "https" request to `host` (IPv6 without brackets), or nullopt for direct.
  std::optional<ProxyEndpoint> For(const std::string& protocol, const std::string& host) const;

  // The sources as this process finds them: `variable` reads the environment (its value, or
  // nullopt when unset or empty); the system's setting comes from zarnplatform::UserSystemProxy.
  static ProxySources ReadSources(const std::function<std::optional<std::string>(const char*)>& variable);

  const std::optional<ProxyEndpoint>& Proxy() const { return proxy_; }

 private:
  // One bypass pattern: a host suffix (at a dot boundary), a glob with '*', every name without
  // a dot ("<local>"), or everything ("*").
  struct Bypass {
    enum class Kind { All, Suffix, Glob, Local } kind;
    std::string pattern;  // lower case
  };
  bool Bypassed(const std::string& host) const;

  std::optional<ProxyEndpoint> proxy_;
  std::vector<Bypass> bypass_;
};

// "http://user:pa%40ss@host:8080" as an endpoint; nullopt for another scheme (a SOCKS or HTTPS
// proxy, which the transport cannot speak) or no host.
std::optional<ProxyEndpoint> ParseProxyUrl(const std::string& url);

}  // namespace sion
