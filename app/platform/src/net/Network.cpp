/*
 * Answers network questions from settings and the system resolver, and fetches one kind of URL:
 * plain http on the warm-up host. A send first compares the URL's authority with that host, then
 * drives a curl transfer in a loop on the calling thread until it ends or is cancelled. cancel()
 * may come from another thread; it sets a flag and wakes the loop through multi_, which the mutex
 * guards.
 */
#include <orvo/net/Network.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <mutex>

#include <orvo/base/Settings.h>

namespace orvo::net {

ORVO_DEFINE_CLASS(HttpConnection, base::Object, [](base::ClassInfo&) {})

Reachability currentReachability() {
    std::string v = base::Settings::shared().value("network_reachability");
    // An empty setting counts as Wi-Fi, but an unknown word ends as NotReachable.
    if (v.empty() || v == "wifi") return Reachability::ViaWiFi;
    if (v == "cellular") return Reachability::ViaCellular;
    return Reachability::NotReachable;
}

bool isLocalWiFiReachable() {
    return currentReachability() == Reachability::ViaWiFi;
}

std::vector<std::string> lookupIPv4(const std::string& host) {
    std::vector<std::string> out;
    if (host.empty()) return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type asked for, the resolver does not list an address again for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    freeaddrinfo(list);
    return out;
}

std::string warmUpHost() {
    std::string h = base::Settings::shared().value("warmup_host");
    return h.empty() ? "warmup.example.net" : h;
}

namespace {

constexpr std::size_t kMaxBody = 16u << 20;

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 may have.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The authority of an "http://" URL (lower case, ":80" dropped), or "".
std::string authorityOf(const std::string& url) {
    if (lower(url.substr(0, 7)) != "http://") return "";
    std::string rest = url.substr(7);
    std::string a = lower(rest.substr(0, rest.find_first_of("/?#")));
    if (a.find('@') != std::string::npos) return "";  // no user information
    if (a.size() > 3 && a.compare(a.size() - 3, 3, ":80") == 0) a.resize(a.size() - 3);
    return a;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    // Returning fewer bytes than were offered makes curl stop with a write error, which the send
    // reports as Failed. The limit is 16 MiB, or 16777216 bytes.
    if (body->size() + size * n > kMaxBody) return 0;  // ends the transfer
    body->append(data, size * n);
    return size * n;
}

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpConnection::HttpConnection(base::String url, double timeoutSeconds)
    : url_(std::move(url)), timeout_(timeoutSeconds) {}

HttpConnection::~HttpConnection() = default;

void HttpConnection::cancel() {
    // The flag is set before the lock is taken. If the send has not stored multi_ yet, there is
    // nothing to wake, but its loop tests the flag before the first step.
    cancelled_ = true;
    std::lock_guard lock(mutex_);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

HttpConnection::Result HttpConnection::sendSynchronously() {
    Result r;
    std::string url = url_.utf8();
    std::string allowed = authorityOf("http://" + warmUpHost());
    if (authorityOf(url).empty() || authorityOf(url) != allowed) {
        r.error = Error::NotAllowed;
        r.errorText = "only the warm-up host may be asked";
        return r;
    }
    initCurl();
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        r.error = Error::Failed;
        r.errorText = "no transfer could be made";
        return r;
    }
    // Whole milliseconds, so 2.5 seconds become 2500. curl reads 0 as no limit on the transfer.
    long ms = static_cast<long>(timeout_ * 1000);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect comes back as the response itself, so it cannot lead the transfer to a host the
    // check above did not see.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its timeouts, which do not go well with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r.body);
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(mutex_);
        multi_ = multi;
    }
    CURLcode done = CURLE_OK;
    bool finished = false;
    while (!finished && !cancelled_) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            done = CURLE_FAILED_INIT;
            finished = true;
            break;
        }
        int left = 0;
        // The perform call does not give the transfer's own result; that comes as a message in
        // this queue.
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE) {
                done = m->data.result;
                finished = true;
            }
        }
        // Sleeps for up to a second, but socket activity or the wakeup from cancel() ends it
        // sooner. A wakeup sent just before the poll makes it return at once.
        if (!finished) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        // Cleared under the lock before the handle is freed below, so cancel() cannot wake a
        // handle that is gone.
        multi_ = nullptr;
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.statusCode);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    // A transfer that finished before the flag was noticed keeps its result. An HTTP status such
    // as 404 sets no error here and shows only in statusCode.
    if (!finished) {
        r.error = Error::Cancelled;
        r.errorText = "cancelled";
        r.body.clear();
    } else if (done == CURLE_OPERATION_TIMEDOUT) {
        r.error = Error::TimedOut;
        r.errorText = curl_easy_strerror(done);
    } else if (done != CURLE_OK) {
        r.error = Error::Failed;
        r.errorText = curl_easy_strerror(done);
    }
    return r;
}

}  // namespace orvo::net
