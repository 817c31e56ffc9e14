/*
 * Starts a Python device simulator as a child process and drives it from C++ with lines of JSON
 * over a loopback TCP connection. The constructor launches the script, waits for its ready line on
 * stdout, connects to the port named there and leaves the object ready for commands. Commands such
 * as add_device build a Json object and go through call() to request(), which sends one line,
 * reads one line back and throws Error unless the reply says ok. Json wraps plain values and
 * borrows nlohmann-json for text; byte strings travel as hex. Random secrets can be written to a
 * private temporary file for the simulator to read.
 */
#include "devsim_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#ifndef DEVSIM_PYCACHE_DIR
#error "DEVSIM_PYCACHE_DIR must name a folder of the build tree for the simulator's bytecode"
#endif
#ifndef DEVSIM_SOURCE_DIR
#error "DEVSIM_SOURCE_DIR must name the folder of devsim.py"
#endif

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw Error("devsim: " + what);
}

// Reads errno, so nothing that may change it can run between the failed call and this one. Callers
// that close descriptors first save errno and put it back.
[[noreturn]] void fail_errno(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

// One shared null that lookups return by reference for a missing member. It lives as long as the
// process, so j["a"]["b"] can be chained without a check at each step.
const Json& null_json() {
    static const Json n;
    return n;
}

// ---------------------------------------------------------------------------
// JSON text, read and written by nlohmann-json

using Text = nlohmann::ordered_json;

// Limits the recursion of from_text() too, as that only runs on a tree the parser accepted.
constexpr int kMaxDepth = 64;

// Tests write control characters into strings as they are (a fault's bytes,
// say); JSON wants them escaped, so they are escaped before parsing.
std::string with_controls_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Tracks whether the scan is inside a string: a line break between tokens is legal white space
    // and must stay as it is, while the same byte inside a string has to be escaped.
    bool in_string = false;
    bool escaped = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_string) {
            // The character after a backslash cannot end the string, so the quote in \" leaves
            // in_string set.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
                continue;
            }
        } else if (c == '"') {
            in_string = true;
        }
        out += ch;
    }
    return out;
}

Json from_text(const Text& t) {
    switch (t.type()) {
        case Text::value_t::null:
            return Json();
        case Text::value_t::boolean:
            return Json(t.get<bool>());
        case Text::value_t::number_integer:
            return Json(t.get<std::int64_t>());
        case Text::value_t::number_unsigned: {
            // Beyond the 64-bit integers a number is kept as a double.
            const auto u = t.get<std::uint64_t>();
            // 9223372036854775807 still becomes an integer; 9223372036854775808 becomes a double
            // and may lose its low digits.
            if (u <= static_cast<std::uint64_t>(INT64_MAX))
                return Json(static_cast<std::int64_t>(u));
            return Json(static_cast<double>(u));
        }
        case Text::value_t::number_float:
            return Json(t.get<double>());
        case Text::value_t::string:
            return Json(t.get_ref<const std::string&>());
        case Text::value_t::array: {
            Json::Array a;
            a.reserve(t.size());
            for (const Text& item : t) a.push_back(from_text(item));
            return Json(std::move(a));
        }
        case Text::value_t::object: {
            Json::Object o;
            o.reserve(t.size());
            for (const auto& [key, value] : t.items()) o.emplace_back(key, from_text(value));
            return Json(std::move(o));
        }
        default:
            fail("bad JSON (a value of no JSON type)");
    }
}

Text to_text(const Json& j) {
    if (j.is_null()) return Text();
    if (j.is_bool()) return Text(j.as_bool());
    // Integers are taken before the general number case, since a trip through double would round
    // values beyond 2^53.
    if (j.is_int()) return Text(j.as_int());
    if (j.is_number()) {
        // A whole double is written as an integer ("1e3" reads back as 1000).
        const double d = j.as_double();
        // The limit keeps the cast to int64_t in range, which ends near 9.2e18. So 1000.0 is
        // written as 1000, while 1e20 and 0.5 stay floating point.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e17)
            return Text(static_cast<std::int64_t>(d));
        return Text(d);  // not finite: null
    }
    if (j.is_string()) return Text(j.as_string());
    if (j.is_array()) {
        Text a = Text::array();
        for (const Json& item : j.as_array()) a.push_back(to_text(item));
        return a;
    }
    Text o = Text::object();
    for (const auto& [key, value] : j.as_object()) o[key] = to_text(value);
    return o;
}

// A missing or non-text member gives an empty vector, but text that is not valid hex throws.
std::vector<std::uint8_t> hex_member(const Json& j, std::string_view key) {
    const Json& v = j[key];
    if (!v.is_string()) return {};
    return from_hex(v.as_string());
}

LogEntry to_entry(const Json& j) {
    LogEntry e;
    // The sequence number is the one member an entry must have: as_int() throws on null. The other
    // fields keep their defaults when the member is missing or of another type.
    e.seq = static_cast<std::uint64_t>(j["seq"].as_int());
    if (j["t"].is_number()) e.t = j["t"].as_double();
    e.kind = j["kind"].is_string() ? j["kind"].as_string() : std::string();
    if (j["conn"].is_int()) e.conn = static_cast<int>(j["conn"].as_int());
    if (j["command"].is_int()) e.command = static_cast<std::uint32_t>(j["command"].as_int());
    if (j["status"].is_int()) e.status = static_cast<std::uint32_t>(j["status"].as_int());
    e.raw = hex_member(j, "raw");
    e.body = hex_member(j, "body");
    e.reply = hex_member(j, "reply");
    e.header = j["header"];
    e.json = j;
    return e;
}

// Throws if the reply has no "entries" array; an empty array gives an empty vector.
std::vector<LogEntry> to_entries(const Json& reply) {
    std::vector<LogEntry> out;
    for (const Json& j : reply["entries"].as_array()) out.push_back(to_entry(j));
    return out;
}

// Puts the id first and merges the other arguments after it. As set() replaces an existing key, an
// "id" inside args would win over the parameter.
Json with_id(int id, Json args = Json::object()) {
    Json j = Json::object({{"id", id}});
    if (args.is_object())
        for (const auto& [k, v] : args.as_object()) j.set(k, v);
    return j;
}

}  // namespace

// ---------------------------------------------------------------------------
// Json

bool Json::as_bool() const {
    // The as_ accessors throw on a wrong type instead of converting; only the numeric ones accept
    // both integer and double.
    if (!is_bool()) fail("JSON value is not a boolean");
    return std::get<bool>(v_);
}

std::int64_t Json::as_int() const {
    if (is_int()) return std::get<std::int64_t>(v_);
    if (std::holds_alternative<double>(v_)) {
        double d = std::get<double>(v_);
        // Takes 3.0 as 3 and refuses 3.5. The bound lies below 2^63, so the cast cannot overflow,
        // and NaN and infinity fail the test.
        if (std::floor(d) == d && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
    }
    fail("JSON value is not an integer");
}

double Json::as_double() const {
    if (is_int()) return static_cast<double>(std::get<std::int64_t>(v_));
    if (std::holds_alternative<double>(v_)) return std::get<double>(v_);
    fail("JSON value is not a number");
}

const std::string& Json::as_string() const {
    if (!is_string()) fail("JSON value is not a string");
    return std::get<std::string>(v_);
}

const Json::Array& Json::as_array() const {
    if (!is_array()) fail("JSON value is not an array");
    return std::get<Array>(v_);
}

const Json::Object& Json::as_object() const {
    if (!is_object()) fail("JSON value is not an object");
    return std::get<Object>(v_);
}

// A linear search that gives null for a missing key and for a value that is no object. The
// reference points into this object, so changing the object may invalidate it.
const Json& Json::operator[](std::string_view key) const {
    if (!is_object()) return null_json();
    for (const auto& [k, v] : std::get<Object>(v_))
        if (k == key) return v;
    return null_json();
}

const Json& Json::operator[](std::size_t index) const {
    if (!is_array() || index >= std::get<Array>(v_).size()) return null_json();
    return std::get<Array>(v_)[index];
}

// Tells a member that holds null from one that is absent, which operator[] cannot do.
bool Json::contains(std::string_view key) const {
    if (!is_object()) return false;
    for (const auto& m : std::get<Object>(v_))
        if (m.first == key) return true;
    return false;
}

// Counts elements or members only; a string has size 0 here, whatever its length.
std::size_t Json::size() const {
    if (is_array()) return std::get<Array>(v_).size();
    if (is_object()) return std::get<Object>(v_).size();
    return 0;
}

// Turns a null value into an object first, so a default Json can be filled directly. An existing
// key keeps its place and gets the new value, which keeps keys unique; returning *this allows
// chaining.
Json& Json::set(std::string key, Json value) {
    if (is_null()) v_ = Object{};
    if (!is_object()) fail("JSON value is not an object");
    auto& obj = std::get<Object>(v_);
    for (auto& m : obj) {
        if (m.first == key) {
            m.second = std::move(value);
            return *this;
        }
    }
    obj.emplace_back(std::move(key), std::move(value));
    return *this;
}

// Like set(), it makes a null value into an array on first use, and throws for any other type.
Json& Json::push_back(Json value) {
    if (is_null()) v_ = Array{};
    if (!is_array()) fail("JSON value is not an array");
    std::get<Array>(v_).push_back(std::move(value));
    return *this;
}

// Indent -1 puts everything on one line, and line breaks within strings come out escaped. The
// control protocol relies on this, as a line feed ends a message.
std::string Json::dump() const {
    try {
        // Bytes that are no UTF-8 become U+FFFD, as the simulator reads them.
        return to_text(*this).dump(-1, ' ', false, Text::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("JSON value cannot be written: ") + e.what());
    }
}

Json Json::parse(std::string_view text) {
    try {
        const Text t =
            Text::parse(with_controls_escaped(text), [](int depth, Text::parse_event_t, Text&) {
                // Checked while the parser is still building the tree, so input nested too deep is
                // given up early. Returning true keeps every value.
                if (depth > kMaxDepth) fail("bad JSON (nested too deep)");
                return true;
            });
        return from_text(t);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("bad JSON: ") + e.what());
    }
}

// ---------------------------------------------------------------------------
// hex

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xa7 gives "a7".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads two digits per byte, so "0aff" gives 0x0a and 0xff. Empty text gives an empty vector.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    if (hex.size() % 2) fail("hex text of odd length");
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        auto r = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
        // from_chars stops at the first character that is no hex digit, so the end pointer shows
        // whether both were used: "1g" stops after one, "g1" at once.
        if (r.ptr != hex.data() + 2 * i + 2) fail("bad hex text");
        out[i] = static_cast<std::uint8_t>(v);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Simulator

Simulator::Simulator() : Simulator(Options{}) {}

// The destructor does not run for an object whose constructor throws, so a half-finished start is
// cleaned up here. stop() checks each member and copes with any stage start() reached.
Simulator::Simulator(Options options) : options_(std::move(options)) {
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

Simulator::~Simulator() {
    stop();
}

void Simulator::start() {
    std::string script =
        options_.script.empty() ? std::string(DEVSIM_SOURCE_DIR) + "/devsim.py" : options_.script;
    // The port actually used is not known here; it is read from the ready line below.
    std::vector<std::string> args = {options_.python, script, "--control", "0",
                                     "--exit-on-stdin-eof"};
    if (!options_.secrets_file.empty()) {
        args.push_back("--secrets");
        args.push_back(options_.secrets_file);
    }
    args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
    // These pointers refer to the strings in args, which must not change before execve. Both
    // arrays are built before the fork because the child may not allocate memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The simulator's modules compiled once per build tree, not at every
    // start (a third of a second each, in every test of a suite): their
    // bytecode goes to the build tree's own folder, never beside the
    // sources, whatever the environment says of bytecode.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        // An inherited entry is dropped so that the one appended below is the only one of its
        // name, and so that nothing switches bytecode writing off.
        if (v.rfind("PYTHONDONTWRITEBYTECODE=", 0) != 0 &&
            v.rfind("PYTHONPYCACHEPREFIX=", 0) != 0) {
            env.emplace_back(v);
        }
    }
    env.push_back("PYTHONPYCACHEPREFIX=" DEVSIM_PYCACHE_DIR);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps other child processes from inheriting these ends. A stray copy of the
    // write end would keep the simulator's stdin open after stop() closes it.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        // close() may change errno, and the message must name the first failure.
        int e = errno;
        close(in_pipe[0]);
        close(in_pipe[1]);
        errno = e;
        fail_errno("pipe");
    }
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        errno = e;
        fail_errno("fork");
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        dup2(in_pipe[0], 0);
        // The descriptors made by dup2 do not carry the close-on-exec flag, so 0 and 1 survive the
        // exec while the original pipe ends close. stderr stays that of the parent.
        dup2(out_pipe[1], 1);
        // execve does not search PATH, so options_.python has to be a path to the interpreter.
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. The parent
        // notices the failed exec as end of input in read_line().
        _exit(127);
    }
    // Stored before anything below can throw, so that stop() can reap the child.
    pid_ = pid;
    close(in_pipe[0]);
    // While the parent held this write end, the death of the child would never show as end of
    // input, only as a time-out.
    close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];

    // Readiness: "DEVSIM READY 127.0.0.1:PORT".
    std::string line = read_line(options_.start_timeout);
    const std::string prefix = "DEVSIM READY ";
    if (line.rfind(prefix, 0) != 0) fail("unexpected start line: " + line);
    endpoint_ = line.substr(prefix.size());
    auto colon = endpoint_.rfind(':');
    if (colon == std::string::npos) fail("bad endpoint " + endpoint_);
    int port = std::atoi(endpoint_.c_str() + colon + 1);
    // The same buffer serves stdout and the control socket, so leftover output must not be taken
    // for a first reply.
    inbuf_.clear();

    // Once this is set, read_line() reads from the socket instead of stdout.
    control_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (control_fd_ < 0) fail_errno("socket");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(control_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        fail_errno("connect to the control port");
}

// Goes from gentle to hard: a shutdown command, then end of input, then up to 3 seconds of
// waiting, then SIGKILL. Each member is reset once released, so a second call does nothing.
void Simulator::stop() noexcept {
    if (control_fd_ >= 0) {
        try {
            std::lock_guard lock(mutex_);
            send_line(R"({"cmd":"shutdown"})");
            read_line(std::chrono::milliseconds(2000));
        } catch (...) {
        }
        close(control_fd_);
        control_fd_ = -1;
    }
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);  // the simulator stops on end of input as well
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        auto deadline = Clock::now() + std::chrono::seconds(3);
        bool reaped = false;
        while (Clock::now() < deadline) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            // Any error but EINTR means there is no child left to wait for, so it counts as
            // reaped.
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            int st = 0;
            // SIGKILL cannot be ignored, so this blocking wait collects the child and leaves no
            // zombie.
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    // Closed only after the child is gone, so that its last output does not hit a broken pipe.
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

void Simulator::send_line(const std::string& line) {
    std::string data = line + "\n";
    std::size_t off = 0;
    while (off < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error rather than a SIGPIPE that would end the process.
        ssize_t n = send(control_fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("control send");
        }
        off += static_cast<std::size_t>(n);
    }
}

std::string Simulator::read_line(std::chrono::milliseconds timeout) {
    // Before the control connection exists the line comes from stdout.
    int fd = control_fd_ >= 0 ? control_fd_ : stdout_fd_;
    // One deadline covers the whole line, however many reads it takes; data trickling in does not
    // extend it.
    auto deadline = Clock::now() + timeout;
    while (true) {
        auto nl = inbuf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = inbuf_.substr(0, nl);
            // Only the returned line and its line feed go; bytes after them wait for the next
            // call.
            inbuf_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) fail("no answer from the simulator within the time-out");
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail_errno("poll");
        }
        // Back to the top, where the check of the remaining time throws.
        if (r == 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("read from the simulator");
        }
        if (n == 0) fail("the simulator closed its output (did it fail to start?)");
        inbuf_.append(buf, static_cast<std::size_t>(n));
    }
}

Json Simulator::request(const Json& request) {
    std::string line;
    {
        // Held from sending to the end of reading, so that with several threads each gets the
        // reply to its own command.
        std::lock_guard lock(mutex_);
        if (control_fd_ < 0) fail("not connected");
        send_line(request.dump());
        line = read_line(options_.call_timeout);
    }
    Json reply = Json::parse(line);
    if (!reply["ok"].is_bool() || !reply["ok"].as_bool()) {
        const Json& err = reply["error"];
        // Names the command in the error, and shows the whole reply line if it holds no error
        // text.
        fail((request["cmd"].is_string() ? request["cmd"].as_string() : std::string("?")) + ": " +
             (err.is_string() ? err.as_string() : line));
    }
    return reply;
}

// Null args send the bare command. Arguments are merged after "cmd", so they must not hold a
// member of that name.
Json Simulator::call(std::string_view cmd, const Json& args) {
    Json req = Json::object({{"cmd", std::string(cmd)}});
    if (args.is_object())
        for (const auto& [k, v] : args.as_object()) req.set(k, v);
    return request(req);
}

Device Simulator::add_device(const Json& options) {
    Json r = call("add_device", options);
    return Device{static_cast<int>(r["id"].as_int()),
                  static_cast<std::uint16_t>(r["port"].as_int())};
}

void Simulator::remove_device(int id) {
    call("remove_device", with_id(id));
}

void Simulator::set_device(int id, const Json& options) {
    call("set_device", with_id(id, options));
}

void Simulator::set_reply(int id, std::uint32_t command, const Json& reply) {
    call("set_reply", with_id(id, Json::object({{"command", command}, {"reply", reply}})));
}

// Hands over a list of replies for one command, where set_reply() gives a single one.
void Simulator::script(int id, std::uint32_t command, const std::vector<Json>& replies) {
    call("script",
         with_id(id, Json::object({{"command", command}, {"replies", Json::Array(replies)}})));
}

void Simulator::clear_replies(int id) {
    call("clear_replies", with_id(id));
}

void Simulator::set_fault(int id, const Json& fault) {
    call("set_fault", with_id(id, fault));
}

// There is no command of its own for this; the fault named "none" is set instead.
void Simulator::clear_fault(int id) {
    call("set_fault", with_id(id, Json::object({{"fault", "none"}})));
}

void Simulator::forget_user(int id) {
    call("forget_user", with_id(id));
}

void Simulator::set_secrets(const std::string& path) {
    call("set_secrets", Json::object({{"path", path}}));
}

std::vector<LogEntry> Simulator::log(int id, std::optional<std::uint32_t> command) {
    Json args = with_id(id);
    // Without a command the member is left out rather than sent as null.
    if (command) args.set("command", *command);
    return to_entries(call("get_log", args));
}

// The waiting happens in the simulator, while request() still gives up after
// options_.call_timeout, so timeout has to stay below that. Requests from other threads block
// meanwhile, as the mutex is held.
std::vector<LogEntry> Simulator::wait_log(int id, std::optional<std::uint32_t> command,
                                          std::size_t count, std::chrono::milliseconds timeout) {
    Json args = with_id(id, Json::object({{"count", count}, {"timeout_ms", timeout.count()}}));
    if (command) args.set("command", *command);
    return to_entries(call("wait_log", args));
}

void Simulator::clear_log(int id) {
    call("clear_log", with_id(id));
}

// Bound by options_.call_timeout in the same way as wait_log().
Json Simulator::wait_link(int id, std::optional<std::uint32_t> command,
                          std::chrono::milliseconds timeout) {
    Json args = with_id(id, Json::object({{"timeout_ms", timeout.count()}}));
    if (command) args.set("command", *command);
    return call("wait_link", args);
}

// An unset framed and a negative link are left out of the request. Returns the "sent" count of the
// reply, and throws if there is none.
std::size_t Simulator::push(int id, std::span<const std::uint8_t> bytes, std::optional<bool> framed,
                            int link) {
    Json args = with_id(id, Json::object({{"hex", to_hex(bytes)}}));
    if (framed) args.set("framed", *framed);
    if (link >= 0) args.set("link", link);
    return static_cast<std::size_t>(call("push", args)["sent"].as_int());
}

void Simulator::close_link(int id, int link, bool reset) {
    Json args = with_id(id, Json::object({{"how", reset ? "reset" : "close"}}));
    if (link >= 0) args.set("link", link);
    call("close_link", args);
}

// Returns a copy of the member, so nothing refers to the temporary reply; null if the reply has no
// "links".
Json Simulator::links(int id) {
    return call("links", with_id(id))["links"];
}

Json Simulator::state(int id) {
    return call("get_state", with_id(id));
}

// ---------------------------------------------------------------------------
// Secrets

Secrets random_secrets() {
    std::random_device rd;
    // Two draws from the random device fill the upper and lower 32 bits of the seed.
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    Secrets s;
    for (auto& b : s.des_key) b = static_cast<std::uint8_t>(gen());
    // Setting the lowest bit makes the multiplier odd and so never zero: 6 becomes 7.
    s.magic_multiplier = static_cast<std::uint32_t>(gen()) | 1u;
    // Ten distinct printable characters; '#', '=', quotes and the backslash
    // are left out so that no reader can mistake them for syntax.
    std::string pool;
    // The range holds 94 characters without the space; less the five excluded ones, 89 remain to
    // draw from.
    for (char c = '!'; c <= '~'; ++c)
        if (std::string_view("#=\"'\\").find(c) == std::string_view::npos) pool += c;
    std::shuffle(pool.begin(), pool.end(), gen);
    // No character occurs twice in the pool, so the first ten after the shuffle are distinct.
    s.magic_digits = pool.substr(0, 10);
    s.simple_xor = static_cast<std::uint32_t>(gen());
    return s;
}

// Writes one key=value pair per line after a comment line: the key as hex, the multiplier in
// decimal and the last value as eight hex digits.
std::string format_secrets(const Secrets& s) {
    char buf[64];
    std::string out = "# test secrets, random values\n";
    out += "des_key=" + to_hex(s.des_key) + "\n";
    out += "magic_multiplier=" + std::to_string(s.magic_multiplier) + "\n";
    out += "magic_digits=" + s.magic_digits + "\n";
    std::snprintf(buf, sizeof buf, "simple_xor=0x%08x\n", s.simple_xor);
    out += buf;
    return out;
}

void write_secrets_file(const std::filesystem::path& path, const Secrets& secrets) {
    std::string text = format_secrets(secrets);
    // O_NOFOLLOW makes the open fail if the path itself is a symbolic link, so the secrets are not
    // written through it to another file.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail_errno("create " + path.string());
    // An existing file keeps its old mode through O_CREAT; force 0600.
    if (fchmod(fd, 0600) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        fail_errno("chmod " + path.string());
    }
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            errno = e;
            fail_errno("write " + path.string());
        }
        off += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (close(fd) != 0) fail_errno("close " + path.string());
}

SecretsFile::SecretsFile() : SecretsFile(random_secrets()) {}

SecretsFile::SecretsFile(const Secrets& secrets) : secrets_(secrets) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "devsim-secrets-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and creates the
    // folder with access for its owner only.
    if (mkdtemp(tmpl.data()) == nullptr) fail_errno("mkdtemp");
    dir_ = tmpl;
    path_ = dir_ + "/secrets.conf";
    // The destructor will not run if this constructor throws, so the new folder is removed here
    // before the error goes on.
    try {
        write_secrets_file(path_, secrets_);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

// The file exists only as long as this object, which must outlive any use of its path. The
// error_code form keeps a failed removal from throwing out of the destructor.
SecretsFile::~SecretsFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace devsim
