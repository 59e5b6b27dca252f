/* Preloaded (LD_PRELOAD) into the programs that the bench measures beside the tool, for what a
 * pseudo-terminal lacks that a serial port has, and for the one stamp the bench takes inside a program:
 *
 * - The modem lines: on a pseudo-terminal TIOCMGET, TIOCMBIS, TIOCMBIC and TIOCMSET fail (ENOTTY or
 *   EINVAL), and a terminal program that shows the lines gives up on the port. Where they fail on a
 *   pseudo-terminal they succeed here: TIOCMGET reads DTR and RTS raised and the device's CTS, DSR and
 *   carrier present (a device plugged in and ready), the others change nothing.
 * - The device's udev entry: a pseudo-terminal's slave (/dev/pts/N, character major 136-143) has no entry
 *   under /sys/dev/char, so a program that looks its port up in udev finds nothing and closes it again.
 *   Its lookup by device number is answered with the entry of /dev/ptmx (5:2), the device that the
 *   pseudo-terminals belong to: a real entry, which the program may keep and release as any other.
 * - With KESTRAVON_PEER_SLEEP_LOG naming a file, every nanosleep is stamped: each time the program goes to
 *   sleep a line "<woke> <sleeps>" is appended, the steady clock (CLOCK_MONOTONIC) in microseconds at the
 *   end of its previous sleep (0 for the first) and at the start of this one: the span in which it was
 *   awake. The line is written after the second stamp, so that writing it is not counted in the span.
 *
 * Everything else goes to the C library and libudev unchanged.
 *
 * SPDX-License-Identifier: MIT
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

/* The character majors of the slaves of Unix 98 pseudo-terminals, and the multiplexer's device. */
enum { kFirstPtsMajor = 136, kLastPtsMajor = 143, kPtmxMajor = 5, kPtmxMinor = 2 };

static int IsPtsDevice(dev_t device) {
    return major(device) >= kFirstPtsMajor && major(device) <= kLastPtsMajor;
}

static int IsPseudoTerminal(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && IsPtsDevice(status.st_rdev);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    if (real == NULL)
        real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);

    const int result = real(fd, request, argument);
    if (result != -1 || !IsPseudoTerminal(fd))
        return result;
    switch (request) {
    case TIOCMGET:
        *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        return 0;
    default:
        return result;
    }
}

struct udev;
struct udev_device;

struct udev_device* udev_device_new_from_devnum(struct udev* udev, char type, dev_t devnum) {
    static struct udev_device* (*real)(struct udev*, char, dev_t);
    if (real == NULL)
        real = (struct udev_device * (*)(struct udev*, char, dev_t))
            dlsym(RTLD_NEXT, "udev_device_new_from_devnum");
    if (real == NULL) {
        errno = ENOSYS;
        return NULL;
    }
    if (type == 'c' && IsPtsDevice(devnum))
        devnum = makedev(kPtmxMajor, kPtmxMinor);
    return real(udev, type, devnum);
}

static double MonotonicMicros(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

int nanosleep(const struct timespec* duration, struct timespec* remaining) {
    static int (*real)(const struct timespec*, struct timespec*);
    static int log = -2; /* -2: not yet opened; -1: no log */
    static double woke;
    if (real == NULL)
        real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    if (log == -2) {
        const char* path = getenv("KESTRAVON_PEER_SLEEP_LOG");
        log = path != NULL ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (log < 0)
        return real(duration, remaining);

    const double sleeps = MonotonicMicros();
    char line[64];
    const int length = snprintf(line, sizeof line, "%.1f %.1f\n", woke, sleeps);
    if (write(log, line, (size_t)length) != length)
        log = -1;
    const int result = real(duration, remaining);
    const int error = errno;
    woke = MonotonicMicros();
    errno = error;
    return result;
}
