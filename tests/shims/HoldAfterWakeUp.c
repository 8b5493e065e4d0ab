/* Preloaded into a host process: every write to an eventfd returns only after a pause, so that
   the thread that wrote it is held between its wake-up and whatever it does next, while the
   woken thread runs. A hand-off that wakes its reader before it publishes then shows every
   time, not once in a while. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int isEventFd (int fd)
{
    char path[64], target[64];
    snprintf (path, sizeof (path), "/proc/self/fd/%d", fd);
    const ssize_t length = readlink (path, target, sizeof (target) - 1);

    if (length <= 0)
        return 0;

    target[length] = '\0';
    return strcmp (target, "anon_inode:[eventfd]") == 0;
}

ssize_t write (int fd, const void* buffer, size_t size)
{
    static ssize_t (*realWrite) (int, const void*, size_t) = NULL;

    if (realWrite == NULL)
        realWrite = (ssize_t (*) (int, const void*, size_t)) dlsym (RTLD_NEXT, "write");

    const ssize_t written = realWrite (fd, buffer, size);

    if (size == 8 && isEventFd (fd))
    {
        const struct timespec pause = { 0, 5 * 1000 * 1000 };
        nanosleep (&pause, NULL);
    }

    return written;
}
