// A headless browser driven through its DevTools protocol over a pair of
// pipes (the browser reads commands on its descriptor 3 and answers on 4,
// each message JSON ended by a NUL byte): no socket and no library, just
// enough to open a page, press keys, read the page back and take a
// screenshot.
#ifndef CDP_H
#define CDP_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace cdp {

struct Browser {
    pid_t pid = -1;
    int to = -1;   // commands
    int from = -1; // replies and events
    int next_id = 1;
    std::string session; // the page's, once attached
    std::string pending; // bytes read past the last message
    std::vector<std::string> events; // every event seen, in order
    std::string log;                 // the browser's own output
};

// The browser's path, or "" with why when it cannot be run here.
std::string find_browser(std::string *why);

// Starts it headless with a fresh profile under dir and a 1280x720 page
// attached; false with why on failure.
bool start(Browser *b, const std::string &path, const std::string &dir, std::string *why);

// Sends method with params (a JSON object's text) to the page's session
// (or to the browser when to_browser) and returns the reply's text, or ""
// past the deadline or on an error reply (why then says which).
std::string call(Browser *b, const std::string &method, const std::string &params,
                 std::string *why = nullptr, bool to_browser = false);

// Runs expression in the page; its value as a string ("" when none).
std::string eval(Browser *b, const std::string &expression);

// A key pressed and released: "ArrowRight", "ArrowLeft", "Home", "End",
// " " or a letter, digit or sign.
void press(Browser *b, const std::string &key);

// The first string value of "name": in a message, unescaped.
std::string field(const std::string &message, const std::string &name, std::size_t from = 0);

// The URLs of every request the page made since the browser started.
std::vector<std::string> requests(const Browser *b);

// A file URL for path, every byte outside the unreserved ones escaped.
std::string file_url(const std::string &path);

// Decodes base64 text.
std::string base64(const std::string &text);

// Closes it and reaps it (and whatever it left).
void stop(Browser *b);

} // namespace cdp

#endif
