#pragma once
// Pieces both listeners (the API and the boot files) share: HTTP dates and the loop that
// keeps an I/O thread serving whatever one connection throws.
#include <utility>  // before Boost headers with g++ 12

#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/error.hpp>

namespace central::server {

// Formats t as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HTTPDate(time_t t);
// Reads an HTTP date into out; false when s is not one.
bool ParseHTTPDate(std::string_view s, time_t& out);

// Runs an event loop until it is stopped. Whatever still escapes a connection's code costs that
// connection only: its handler state unwinds and closes it, the failure is logged as "<what>
// failed: <reason>", and the loop carries on with the others.
void RunLoop(boost::asio::io_context& loop, std::string_view what);

// Accepts on acceptor until it is closed, each connection on the next of loops in turn, and hands
// every socket to start. What start throws costs that connection only (logged as "<what> failed:
// <reason>"); out of descriptors, it pauses instead of spinning.
void KeepAccepting(boost::asio::ip::tcp::acceptor& acceptor,
                   const std::vector<std::unique_ptr<boost::asio::io_context>>& loops,
                   std::function<void(boost::asio::ip::tcp::socket)> start, std::string_view what);

// Hands what buffer holds to parser and drops what it used, which it returns. A field over the parser's limit
// or a value it cannot take throws inside Beast; here that becomes the error a request gets,
// so nothing the peer sends leaves the connection as an exception.
template <class Parser, class Buffer>
size_t PutBuffered(Parser& parser, Buffer& buffer, boost::system::error_code& ec) {
    if (buffer.size() == 0) return 0;
    size_t used = 0;
    try {
        used = parser.put(buffer.data(), ec);
    } catch (const std::length_error&) {
        ec = boost::beast::http::error::header_limit;
    } catch (const std::exception&) {
        ec = boost::beast::http::error::bad_value;
    }
    buffer.consume(used);
    return used;
}

}  // namespace central::server
