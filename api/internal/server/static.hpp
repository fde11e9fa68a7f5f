#pragma once
// The static file handler: files below a root directory by path, a directory's
// index.html, a listing for a directory without one, 404 for what does not exist.
#include <string>

#include "api/internal/server/http.hpp"

namespace central::server {

class StaticFiles {
public:
    explicit StaticFiles(std::string root) : root_(std::move(root)) {}
    void Serve(const Request& req, Response& res) const;

private:
    std::string root_;
};

}  // namespace central::server
