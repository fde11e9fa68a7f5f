// A loopback HTTP/1.1 peer for the download benchmark: serves one file for every GET with
// sendfile, one connection at a time, so the peer is never what limits the client.
// Usage: peer FILE PORTFILE (the chosen port is written to PORTFILE).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int file = ::open(argv[1], O_RDONLY);
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) return 1;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0)
        return 1;
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    FILE* pf = std::fopen(argv[2], "w");
    std::fprintf(pf, "%d\n", ntohs(addr.sin_port));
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
