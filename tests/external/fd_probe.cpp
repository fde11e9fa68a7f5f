// Prints the descriptors open in this process, then the blocked and ignored signal masks: what
// a child of the runner inherited.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

int main() {
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1) printf("%d ", fd);
    printf("\n");
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int nblocked = 0, nignored = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&blocked, sig) == 1) ++nblocked;
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) ++nignored;
    }
    printf("blocked=%d ignored=%d\n", nblocked, nignored);
    return 0;
}
