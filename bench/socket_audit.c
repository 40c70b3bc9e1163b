// An LD_PRELOAD interposer for bench/tracker-sockets: counts the epoll
// deregistrations (EPOLL_CTL_DEL) that come too late, after the descriptor
// they name was closed. Such a DEL either fails (EBADF, or ENOENT when the
// number was reopened and not yet registered) or, worse, succeeds and takes
// the registration of whatever socket holds the number now.
//
// A number counts as closed from its close(2) until a socket call
// (socket, accept, accept4, socketpair) hands it out again or an
// EPOLL_CTL_ADD registers it, which only an open descriptor can be (a
// duplicate, say); a number reused by any other call shows up as a failed
// DEL instead.
//
// On SIGUSR2 it appends one line to $SOCKET_AUDIT_OUT:
//   dels D late L failed F after_close A closes C
// where L counts the DELs that failed with EBADF/ENOENT or named a closed
// number (F and A, a DEL being in both at most once).
//
//   cc -O2 -shared -fPIC -o socket_audit.so socket_audit.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { max_fd = 1 << 16 };

static atomic_uchar closed[max_fd];  // 1: closed since it was last handed out or registered
static atomic_ulong dels, late, failed, after_close, closes;

static int (*real_close)(int);
static int (*real_epoll_ctl)(int, int, int, struct epoll_event*);
static int (*real_socket)(int, int, int);
static int (*real_accept)(int, struct sockaddr*, socklen_t*);
static int (*real_accept4)(int, struct sockaddr*, socklen_t*, int);
static int (*real_socketpair)(int, int, int, int[2]);

// The libc function, looked up at the first call: another library's
// constructor may close or open a descriptor before ours runs.
#define REAL(name) (real_##name ? real_##name : (*(void**)&real_##name = dlsym(RTLD_NEXT, #name), real_##name))

static int opened(int fd) {
    if (fd >= 0 && fd < max_fd) atomic_store(&closed[fd], 0);
    return fd;
}

int close(int fd) {
    if (fd >= 0 && fd < max_fd) {
        // Marked first: once closed, the number may be handed out again at once.
        atomic_store(&closed[fd], 1);
        atomic_fetch_add(&closes, 1);
    }
    return REAL(close)(fd);
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* event) {
    if (op != EPOLL_CTL_DEL) {
        const int result = REAL(epoll_ctl)(epfd, op, fd, event);
        if (result == 0 && op == EPOLL_CTL_ADD) opened(fd);
        return result;
    }
    const int was_closed = fd >= 0 && fd < max_fd && atomic_load(&closed[fd]);
    const int result = REAL(epoll_ctl)(epfd, op, fd, event);
    const int saved = errno;
    const int refused = result != 0 && (saved == EBADF || saved == ENOENT);
    atomic_fetch_add(&dels, 1);
    if (refused) atomic_fetch_add(&failed, 1);
    if (was_closed) atomic_fetch_add(&after_close, 1);
    if (refused || was_closed) atomic_fetch_add(&late, 1);
    errno = saved;
    return result;
}

int socket(int domain, int type, int protocol) { return opened(REAL(socket)(domain, type, protocol)); }

int accept(int fd, struct sockaddr* address, socklen_t* length) { return opened(REAL(accept)(fd, address, length)); }

int accept4(int fd, struct sockaddr* address, socklen_t* length, int flags) {
    return opened(REAL(accept4)(fd, address, length, flags));
}

int socketpair(int domain, int type, int protocol, int fds[2]) {
    const int result = REAL(socketpair)(domain, type, protocol, fds);
    if (result == 0) {
        opened(fds[0]);
        opened(fds[1]);
    }
    return result;
}

// " name value", by hand: printf is no function for a signal handler.
static char* put(char* at, const char* name, unsigned long value) {
    *at++ = ' ';
    while (*name) *at++ = *name++;
    *at++ = ' ';
    char digits[24];
    int n = 0;
    do digits[n++] = (char)('0' + value % 10); while ((value /= 10) != 0);
    while (n > 0) *at++ = digits[--n];
    return at;
}

static void report(int signal) {
    (void)signal;
    const char* path = getenv("SOCKET_AUDIT_OUT");
    if (path == NULL) return;
    char line[200];
    char* end = put(line, "dels", atomic_load(&dels));
    end = put(end, "late", atomic_load(&late));
    end = put(end, "failed", atomic_load(&failed));
    end = put(end, "after_close", atomic_load(&after_close));
    end = put(end, "closes", atomic_load(&closes));
    *end++ = '\n';
    const int out = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) return;
    if (write(out, line + 1, (size_t)(end - line - 1)) < 0) {
        // Nothing to do about it in a signal handler.
    }
    REAL(close)(out);
}

__attribute__((constructor)) static void start(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = report;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, NULL);
}
