// Test-side client of the device simulator (tools/devsim/devsim.py).
//
// devsim::Simulator starts the simulator as a child process, waits until it
// prints its control endpoint, and talks to it over a JSON-lines control
// connection; the destructor shuts it down (and kills it if it does not go).
// devsim::SecretsFile writes a credential-secrets file of random values for a
// test to hand to both the SDK (ORVO_SDK_SECRETS) and the simulator.
//
// Every call throws devsim::Error when the simulator refuses a request or the
// control connection fails.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace devsim {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A small JSON value: null, bool, integer, double, string, array, object.
// Objects keep their members in insertion order.
class Json {
public:
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : v_(b) {}
    Json(int i) : v_(static_cast<std::int64_t>(i)) {}
    Json(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Json(long i) : v_(static_cast<std::int64_t>(i)) {}
    Json(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Json(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Json(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
    Json(double d) : v_(d) {}
    Json(const char* s) : v_(std::string(s)) {}
    Json(std::string s) : v_(std::move(s)) {}
    Json(std::string_view s) : v_(std::string(s)) {}
    Json(Array a) : v_(std::move(a)) {}
    Json(Object o) : v_(std::move(o)) {}

    static Json object(std::initializer_list<Member> members = {}) { return Json(Object(members)); }
    static Json array(std::initializer_list<Json> items = {}) { return Json(Array(items)); }

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v_); }
    bool is_number() const { return is_int() || std::holds_alternative<double>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }

    bool as_bool() const;
    std::int64_t as_int() const;
    double as_double() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    const Object& as_object() const;

    // Member lookup; a missing member (or a non-object) gives a null value.
    const Json& operator[](std::string_view key) const;
    const Json& operator[](std::size_t index) const;
    bool contains(std::string_view key) const;
    std::size_t size() const;

    // Sets (or replaces) a member, turning a null value into an object.
    Json& set(std::string key, Json value);
    // Appends an item, turning a null value into an array.
    Json& push_back(Json value);

    std::string dump() const;
    static Json parse(std::string_view text);  // throws Error

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object> v_;
};

std::string to_hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> from_hex(std::string_view hex);  // throws Error

struct Device {
    int id = 0;
    std::uint16_t port = 0;
};

// One request (or bare content) that a simulated device received.
struct LogEntry {
    std::uint64_t seq = 0;
    double t = 0;      // seconds on the simulator's monotonic clock
    std::string kind;  // request, content, malformed, ipserver, http
    int conn = 0;      // connection number within the simulator
    std::optional<std::uint32_t> command;
    std::optional<std::uint32_t> status;  // status of the reply sent, if any
    std::vector<std::uint8_t> raw;        // every byte received, header included
    std::vector<std::uint8_t> body;       // the bytes after the header
    std::vector<std::uint8_t> reply;      // what was sent back (first 64 KiB)
    Json header;                          // parsed header fields
    Json json;                            // the whole entry as the simulator gave it
};

class Simulator {
public:
    struct Options {
        std::string secrets_file;  // --secrets (empty: none)
        std::string python = "/usr/bin/python3";
        std::string script;  // empty: the devsim.py of this source tree
        std::vector<std::string> extra_args;
        std::chrono::milliseconds start_timeout{15000};
        std::chrono::milliseconds call_timeout{60000};
    };

    Simulator();
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Sends one control request ({"cmd": ..., ...}) and returns the reply.
    Json request(const Json& request);
    // Same, with "cmd" added in front of the members of args.
    Json call(std::string_view cmd, const Json& args = Json::object());

    Device add_device(const Json& options = Json::object());
    void remove_device(int id);
    void set_device(int id, const Json& options);
    // The reply a command gets from now on; a null reply restores the default.
    void set_reply(int id, std::uint32_t command, const Json& reply);
    // Replies consumed one per request, before the set_reply one.
    void script(int id, std::uint32_t command, const std::vector<Json>& replies);
    void clear_replies(int id);
    // Device-wide fault ({"fault": "refuse"}, {"fault": "silence"}, {"delay_ms": 300}, ...).
    void set_fault(int id, const Json& fault);
    void clear_fault(int id);
    // The next request of a logged-in user is answered with status 30 and the
    // session is forgotten.
    void forget_user(int id);
    void set_secrets(const std::string& path);

    std::vector<LogEntry> log(int id, std::optional<std::uint32_t> command = std::nullopt);
    // Waits for at least count entries (of the command, when given).
    std::vector<LogEntry> wait_log(int id, std::optional<std::uint32_t> command, std::size_t count,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void clear_log(int id);

    // Waits until the device holds an open long link; returns its description.
    Json wait_link(int id, std::optional<std::uint32_t> command = std::nullopt,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends bytes on a long link (the newest one when link is -1); framed
    // wraps them in a length word (the link's own form when not given).
    std::size_t push(int id, std::span<const std::uint8_t> bytes,
                     std::optional<bool> framed = std::nullopt, int link = -1);
    void close_link(int id, int link = -1, bool reset = false);
    Json links(int id);
    Json state(int id);

    pid_t pid() const { return pid_; }
    const std::string& endpoint() const { return endpoint_; }

private:
    void start();
    void stop() noexcept;
    void send_line(const std::string& line);
    std::string read_line(std::chrono::milliseconds timeout);

    Options options_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int control_fd_ = -1;
    std::string endpoint_;
    std::string inbuf_;
    std::mutex mutex_;
};

// The credential secrets shared by the SDK and the simulator.
struct Secrets {
    std::array<std::uint8_t, 16> des_key{};  // K1 then K2
    std::uint32_t magic_multiplier = 0;
    std::string magic_digits;  // 10 characters for the digits 0..9
    std::uint32_t simple_xor = 0;
};

Secrets random_secrets();
std::string format_secrets(const Secrets& secrets);
// Writes the file with mode 0600 (replacing any file of that name).
void write_secrets_file(const std::filesystem::path& path, const Secrets& secrets);

// A secrets file of random values in a fresh temporary directory; removed
// (with its directory) by the destructor.
class SecretsFile {
public:
    SecretsFile();
    explicit SecretsFile(const Secrets& secrets);
    ~SecretsFile();
    SecretsFile(const SecretsFile&) = delete;
    SecretsFile& operator=(const SecretsFile&) = delete;

    const std::string& path() const { return path_; }
    const Secrets& secrets() const { return secrets_; }

private:
    Secrets secrets_;
    std::string dir_;
    std::string path_;
};

}  // namespace devsim
