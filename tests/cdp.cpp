// The DevTools protocol over pipes: see cdp.h.
#include "cdp.h"

#include "harness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cdp {

namespace {

using clock = std::chrono::steady_clock;
// Each call gets this long for its reply, counted once its message has been sent.
constexpr auto DEADLINE = std::chrono::seconds(30);

std::string quote(const std::string &s)
{
    std::string q = "\"";
    for (char ch : s) {
        // Unsigned first: where char is signed, a byte such as 0xE9 would be negative and pass for
        // a control character below.
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            q += buf;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

bool send(Browser *b, const std::string &message)
{
    std::string m = message;
    // On the pipe a zero byte ends each message; receive splits on the same byte. JSON text from
    // quote never holds a raw one.
    m += '\0';
    for (std::size_t done = 0; done < m.size();) {
        ssize_t n = write(b->to, m.data() + done, m.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // start ignores SIGPIPE before its first call, so writing to a browser that has exited
        // fails here instead of ending the process.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The next whole message, or "" once the deadline has passed or the
// browser has gone.
std::string receive(Browser *b, clock::time_point until)
{
    for (;;) {
        // What is already buffered comes first, before the deadline is looked at: one read may
        // bring several messages, or the end of one and the start of the next, and the remainder
        // waits in pending.
        std::size_t nul = b->pending.find('\0');
        if (nul != std::string::npos) {
            std::string m = b->pending.substr(0, nul);
            b->pending.erase(0, nul + 1);
            return m;
        }
        // Recomputed on every turn, so partial reads and interrupted polls do not stretch the
        // deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0)
            return "";
        pollfd p = {b->from, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return "";
        char buf[65536];
        ssize_t n = read(b->from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return "";
        b->pending.append(buf, static_cast<std::size_t>(n));
    }
}

// Whether this process may make a user namespace, which the browser's
// sandbox needs: tried in a child, so that this one stays as it is.
bool user_namespaces()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    int status = 0;
    // A failed fork or wait counts as no, which makes flags turn the sandbox off.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> flags(const std::string &dir)
{
    std::vector<std::string> args;
    // The sandbox stays on wherever it can start: not as root, nor without
    // user namespaces (CI's third setting).
    if (geteuid() == 0 || !user_namespaces())
        args.emplace_back("--no-sandbox");
    // With --remote-debugging-pipe the browser takes commands on descriptor 3 and answers on 4,
    // which is where start puts the pipes.
    for (const char *f : {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe",
             "--window-size=1280,720"})
        args.emplace_back(f);
    args.push_back("--user-data-dir=" + dir + "/profile");
    args.emplace_back("about:blank");
    return args;
}

} // namespace

// Returns the path, or "" with the reason in why, which must not be null and is left untouched on
// success.
std::string find_browser(std::string *why)
{
    const char *path = "/usr/bin/chromium";
    if (access(path, X_OK) == 0)
        return path;
    *why = "no headless browser: /usr/bin/chromium (Debian package chromium) is not installed";
    return "";
}

// Finds a string member by searching the text from the given offset, without parsing the JSON: the
// first match wins at whatever depth, and there must be no space around the colon. A missing
// member, an empty one and one that is not a string all give "".
std::string field(const std::string &message, const std::string &name, std::size_t from)
{
    std::string key = "\"" + name + "\":\"";
    std::size_t at = message.find(key, from);
    if (at == std::string::npos)
        return "";
    std::string v;
    for (std::size_t i = at + key.size(); i < message.size() && message[i] != '"'; i++) {
        char c = message[i];
        if (c != '\\' || i + 1 >= message.size()) {
            v += c;
            continue;
        }
        char e = message[++i];
        if (e == 'n')
            v += '\n';
        else if (e == 't')
            v += '\t';
        else if (e == 'u' && i + 4 < message.size()) {
            unsigned u = static_cast<unsigned>(std::stoul(message.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (u < 0x80) {
                v += static_cast<char>(u);
            } else if (u < 0x800) {
                v += static_cast<char>(0xC0 | (u >> 6));
                v += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                v += static_cast<char>(0xE0 | (u >> 12));
                v += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                v += static_cast<char>(0x80 | (u & 0x3F));
            }
        } else {
            v += e; // \" \\ \/
        }
    }
    return v;
}

// Sends one command and waits for its reply, returned whole. "" means failure, with the reason in
// why unless that is null. Events that arrive meanwhile are kept in b->events, which requests
// reads; replies to other ids are dropped.
std::string call(Browser *b, const std::string &method, const std::string &params, std::string *why,
                 bool to_browser)
{
    int id = b->next_id++;
    std::string m = "{\"id\":" + std::to_string(id) + ",\"method\":" + quote(method) + ",\"params\":" + params;
    // A command for the browser itself must not carry the session; the others go to the attached
    // page once start has stored its id.
    if (!to_browser && !b->session.empty())
        m += ",\"sessionId\":" + quote(b->session);
    m += "}";
    if (!send(b, m)) {
        if (why != nullptr)
            *why = method + ": the browser has gone";
        return "";
    }
    // The comma belongs to the prefix: without it, id 1 would also match the reply to id 12. This
    // relies on the browser writing the id first.
    std::string start = "{\"id\":" + std::to_string(id) + ",";
    auto until = clock::now() + DEADLINE;
    for (;;) {
        std::string r = receive(b, until);
        if (r.empty()) {
            if (why != nullptr)
                *why = method + ": no reply";
            return "";
        }
        if (r.rfind(start, 0) == 0) {
            // Only an error member directly after the id is a refusal; the same word deeper in a
            // result is not.
            if (r.find("\"error\":", start.size()) == start.size()) {
                if (why != nullptr) {
                    *why = method + ": ";
                    *why += r;
                }
                return "";
            }
            return r;
        }
        if (r.find("\"method\":") != std::string::npos)
            b->events.push_back(r);
    }
}

// The expression is wrapped in String() because field reads only string members: 1+1 comes back as
// "2". A failed call also gives "".
std::string eval(Browser *b, const std::string &expression)
{
    std::string r = call(b, "Runtime.evaluate",
                         "{\"expression\":" + quote("String(" + expression + ")") + ",\"returnByValue\":true}");
    return field(r, "value");
}

void press(Browser *b, const std::string &key)
{
    struct {
        const char *key, *code;
        int vk;
    } named[] = {{"ArrowRight", "ArrowRight", 39}, {"ArrowLeft", "ArrowLeft", 37}, {"Home", "Home", 36},
                 {"End", "End", 35}, {" ", "Space", 32}};
    std::string code;
    int vk = 0;
    for (const auto &n : named)
        if (key == n.key) {
            code = n.code;
            vk = n.vk;
        }
    // A one-character key types text and is sent as keyDown with it; a named key such as Home goes
    // as rawKeyDown without. Space is both: named in the table, yet it types.
    bool text = key.size() == 1;
    if (code.empty() && text) {
        char c = key[0];
        // For 'a' this gives the code KeyA and the key code 65, that of the capital letter.
        code = c >= 'a' && c <= 'z' ? std::string("Key") + static_cast<char>(c - 'a' + 'A') : key;
        vk = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c == '+' ? 187 : c == '-' ? 189 : c;
    }
    std::string common = ",\"key\":" + quote(key) + ",\"code\":" + quote(code) +
                         ",\"windowsVirtualKeyCode\":" + std::to_string(vk);
    call(b, "Input.dispatchKeyEvent",
         std::string("{\"type\":\"") + (text ? "keyDown" : "rawKeyDown") + "\"" + common +
             (text ? ",\"text\":" + quote(key) : std::string()) + "}");
    call(b, "Input.dispatchKeyEvent", "{\"type\":\"keyUp\"" + common + "}");
}

// Events are collected only while call waits for a reply, so a request shows up here once some
// later call has read past it. Repeated URLs are kept, in order of arrival.
std::vector<std::string> requests(const Browser *b)
{
    std::vector<std::string> urls;
    for (const std::string &e : b->events) {
        if (e.find("\"method\":\"Network.requestWillBeSent\"") == std::string::npos)
            continue;
        // The search starts at the request object, so that a url member earlier in the event is
        // not taken for it.
        std::size_t at = e.find("\"request\":{");
        urls.push_back(field(e, "url", at == std::string::npos ? 0 : at));
    }
    return urls;
}

std::string file_url(const std::string &path)
{
    std::string url = "file://";
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
            url += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            url += buf;
        }
    }
    return url;
}

// Decodes base64 text into bytes. Each character adds six bits, and a byte leaves as soon as eight
// are held: TWE= gives M after W with four bits left, then a after E, and the last two bits are
// dropped.
std::string base64(const std::string &text)
{
    static const std::string ABC = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int n = 0;
    for (char c : text) {
        std::size_t v = ABC.find(c);
        if (v == std::string::npos)
            continue; // padding
        bits = (bits << 6) | static_cast<unsigned>(v);
        n += 6;
        if (n >= 8) {
            n -= 8;
            out += static_cast<char>((bits >> n) & 0xFF);
        }
    }
    return out;
}

// Launches the browser, opens a page and attaches to it. After a failure past the fork, b->pid is
// already set, so stop can still end the process.
bool start(Browser *b, const std::string &path, const std::string &dir, std::string *why)
{
    int to[2];
    int from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = flags(dir);
    std::vector<char *> argv;
    // argv points into path and args, so neither may change before the exec.
    argv.push_back(const_cast<char *>(path.c_str()));
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log_path = dir + "/browser.log";
    pid_t pid = fork();
    if (pid == 0) {
        // Out of the way of 3 and 4 first, then onto them.
        int r = fcntl(to[0], F_DUPFD, 10);
        int w = fcntl(from[1], F_DUPFD, 10);
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        if (r < 0 || w < 0 || log < 0 || null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 ||
            dup2(log, 2) < 0 || dup2(r, 3) < 0 || dup2(w, 4) < 0)
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop the child's ends: while it held the writing one, its reads would never
    // see end of file after the browser exits.
    close(to[0]);
    close(from[1]);
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        close(to[1]);
        close(from[0]);
        return false;
    }
    signal(SIGPIPE, SIG_IGN); // a browser gone is a reply missing, not the test's end
    b->pid = pid;
    b->to = to[1];
    b->from = from[0];
    std::string r = call(b, "Target.createTarget", "{\"url\":\"about:blank\"}", why, true);
    std::string target = field(r, "targetId");
    if (target.empty()) {
        b->log = harness::read_file(log_path);
        return false;
    }
    // With flatten, the page's messages share this pipe and are told apart by the sessionId that
    // call adds from here on.
    r = call(b, "Target.attachToTarget", "{\"targetId\":" + quote(target) + ",\"flatten\":true}", why, true);
    b->session = field(r, "sessionId");
    if (b->session.empty())
        return false;
    // The browser reports network requests only after Network.enable, so these come before any
    // navigation by the caller.
    for (const char *m : {"Network.enable", "Page.enable", "Runtime.enable"})
        if (call(b, m, "{}", why).empty())
            return false;
    return !call(b, "Emulation.setDeviceMetricsOverride",
                 "{\"width\":1280,\"height\":720,\"deviceScaleFactor\":1,\"mobile\":false}", why)
                .empty() &&
           !call(b, "Emulation.setFocusEmulationEnabled", "{\"enabled\":true}", why).empty();
}

// Asks the browser to close, then kills it if it has not ended within ten seconds. A second call
// does nothing, since pid is then -1.
void stop(Browser *b)
{
    // Also keeps kill below from getting 0 or -1, which would signal a whole group or every
    // process it may reach.
    if (b->pid <= 0)
        return;
    call(b, "Browser.close", "{}", nullptr, true);
    close(b->to);
    close(b->from);
    if (harness::ended_within(b->pid, std::chrono::seconds(10)) < 0) {
        kill(b->pid, SIGKILL);
        waitpid(b->pid, nullptr, 0);
    }
    b->pid = -1;
    harness::reap_children(std::chrono::seconds(10));
}

} // namespace cdp
