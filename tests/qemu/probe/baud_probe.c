/*
 * Asks a serial port for a list of baud rates through termios2 (BOTHER), the
 * way the Linux driver backend does, and prints what the kernel reports back
 * for each: "rate REQUESTED -> REPORTED (errno E)". Between two rates it
 * writes the port's event character file, if given, so that each request
 * stands apart in a trace of what the chip was told.
 *
 *   baud_probe PORT [EVENT_CHAR_FILE] RATE...
 *
 * Built statically for the QEMU stage's guest; standard C and Linux headers
 * only (the kernel's termios2 header cannot share a file with <termios.h>).
 */
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static void mark(const char* event_char_file) {
    if (event_char_file == NULL) return;
    int fd = open(event_char_file, O_WRONLY);
    if (fd < 0) return;
    if (write(fd, "0\n", 2) != 2) perror("event_char");
    close(fd);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: baud_probe PORT [EVENT_CHAR_FILE] RATE...\n");
        return 2;
    }
    int first_rate = 2;
    const char* event_char_file = NULL;
    if (argv[2][0] == '/') {
        event_char_file = argv[2];
        first_rate = 3;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        fprintf(stderr, "open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    for (int i = first_rate; i < argc; ++i) {
        unsigned long requested = strtoul(argv[i], NULL, 10);
        struct termios2 tio;
        int err = 0;
        mark(event_char_file);
        if (ioctl(fd, TCGETS2, &tio) != 0) {
            err = errno;
        } else {
            tio.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
            tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
            tio.c_ospeed = (speed_t)requested;
            tio.c_ispeed = (speed_t)requested;
            if (ioctl(fd, TCSETS2, &tio) != 0) err = errno;
        }
        struct termios2 now;
        memset(&now, 0, sizeof now);
        if (ioctl(fd, TCGETS2, &now) != 0 && err == 0) err = errno;
        printf("rate %lu -> %u (errno %d)\n", requested, (unsigned)now.c_ospeed, err);
    }
    mark(event_char_file);
    close(fd);
    return 0;
}
