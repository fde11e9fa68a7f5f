// A loopback HTTP/1.1 peer for the download benchmark: serves one file for every GET with
// sendfile, one connection at a time, so the peer is never what limits the client.
// Usage: peer FILE PORTFILE (the chosen port is written to PORTFILE).

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/loopback.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int file = ::open(argv[1], O_RDONLY);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) return 1;
    int s = ostra::test::listenLoopback(0, 8);
    if (s < 0) return 1;
    FILE* pf = std::fopen(argv[2], "w");
    std::fprintf(pf, "%d\n", ostra::test::localPort(s));
    std::fclose(pf);
    for (;;) {
        int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
        }
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        off_t off = 0;
        while (off < st.st_size) {
            ssize_t n = ::sendfile(c, file, &off, static_cast<size_t>(st.st_size - off));
            if (n <= 0) break;
        }
        ::close(c);
    }
}
