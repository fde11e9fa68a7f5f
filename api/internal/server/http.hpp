#pragma once
// Requests, responses and the route table of the HTTP server. Handlers fill a Response;
// the server turns it into the wire message.
#include <utility>  // before Boost headers with g++ 12

#include <boost/beast/http.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace central::server {

namespace http = boost::beast::http;

struct Request {
    http::request<http::string_body> msg;
    std::string path;      // percent-decoded path of the target
    std::string rawQuery;  // text after "?", as sent
    bool hasQuery = false;
};

struct Response {
    unsigned status = 200;
    http::fields headers;
    std::string body;
    std::optional<http::file_body::value_type> file;  // a file served from disk instead of body

    void Set(std::string_view name, std::string_view value) { headers.set(name, value); }
};

// Answers with a JSON body (the text already ends with its line break).
void WriteJSON(Response& res, std::string body, unsigned status = 200);

// Answers status with "message\n" as plain text that browsers must not sniff.
void Error(Response& res, std::string_view message, unsigned status);

using Handler = std::function<void(const Request&, Response&)>;

// Where a handler runs: on the I/O thread that read the request, on the pool for short
// file writes, on the pool for work that may take minutes (downloads), or on the one
// worker of service restarts, which run one at a time and cannot starve the others.
enum class Dispatch { Inline, Blocking, Long, Service };

// Whether a route changes state: change routes pass the gate before their body is read.
enum class Access { Open, Change };

struct Route {
    http::verb method;
    std::string path;
    Dispatch dispatch;
    Handler handler;
    Access access = Access::Open;
};

// Decides, from the head alone, whether a change request may proceed; when it may not, it fills the
// response. path is the route's path, remote the peer as "address:port".
using Gate = std::function<bool(const http::request_header<>& head, std::string_view path,
                                std::string_view remote, Response& res)>;

// A request ready to run: either a finished response (redirect, OPTIONS, bad target)
// or a handler and the pool it must run on.
struct Plan {
    Dispatch dispatch = Dispatch::Inline;
    const Handler* handler = nullptr;  // null when the response is already complete
};

class Router {
public:
    // Appends a route; routes are tried in the order added.
    void Add(http::verb method, std::string path, Dispatch dispatch, Handler handler,
             Access access = Access::Open);
    // The catch-all that takes every request no route matched.
    void Fallback(Dispatch dispatch, Handler handler);
    // Wraps every routed request (redirects excluded); returning false stops it.
    void Middleware(std::function<bool(const Request&, Response&)> mw) {
        middleware_ = std::move(mw);
    }

    // Sets the gate that change routes pass.
    void Guard(Gate gate) { gate_ = std::move(gate); }

    // Runs after the head is read and before the body: false when the gate refused the request,
    // with res complete.
    bool Admit(const http::request_header<>& head, std::string_view remote, Response& res) const;
    // Parses the target into req.path and decides what runs; res may be complete.
    Plan Prepare(Request& req, Response& res) const;

private:
    const Route* match(http::verb method, std::string_view path) const;
    std::vector<Route> routes_;
    Route fallback_;
    std::function<bool(const Request&, Response&)> middleware_;
    Gate gate_;
};

// The request path in clean form, keeping a trailing slash.
std::string CleanURLPath(std::string_view path);

// Percent-encodes a path for a Location header.
std::string EscapePath(std::string_view path);

// The reason phrase of a status code.
std::string_view StatusText(unsigned status);

}  // namespace central::server
