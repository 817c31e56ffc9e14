// Network services of the app: the reachability query, host name lookup
// and a synchronous HTTP GET that may only reach the warm-up host.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <orvo/base/Object.h>
#include <orvo/base/String.h>

namespace orvo::net {

enum class Reachability { NotReachable, ViaWiFi, ViaCellular };

// The "network_reachability" setting: "wifi" (the default), "cellular" or
// "none" (any other text counts as none). Asking sends nothing anywhere.
Reachability currentReachability();
bool isLocalWiFiReachable();

// The IPv4 addresses of a host name or dotted text, as dotted text in the
// resolver's order; empty when it does not resolve. Safe on several threads
// at once.
std::vector<std::string> lookupIPv4(const std::string& host);

// The host (with ":port" when not 80) that the HTTP GET may reach: the
// "warmup_host" setting, default "warmup.example.net".
std::string warmUpHost();

class HttpConnection : public base::Object {
    ORVO_OBJECT(HttpConnection, base::Object)
public:
    static constexpr double defaultTimeout = 8.0;
    enum class Error { None, NotAllowed, TimedOut, Cancelled, Failed };
    struct Result {
        Error error = Error::None;
        long statusCode = 0;
        std::string body;
        std::string errorText;
    };

    // A GET of an "http://" URL whose host is warmUpHost(); the time-out
    // covers the whole exchange. No proxy, no redirects, no caching.
    explicit HttpConnection(base::String url, double timeoutSeconds = defaultTimeout);
    ~HttpConnection() override;

    // Blocks the calling thread until the answer, the time-out or cancel().
    Result sendSynchronously();
    // From any thread: a running or later send ends at once as Cancelled.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    const base::String& url() const { return url_; }

private:
    base::String url_;
    double timeout_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    void* multi_ = nullptr;  // the transfer that cancel() wakes
};

}  // namespace orvo::net
