/* probe.c - checks the modem-lines library from inside a process that has it
 * preloaded: the lines follow the control file, DTR and RTS follow what this
 * process sets, and the pty master is left to the kernel. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int failures;

static void expect_lines(int fd, int want, const char *what)
{
    int got = -1;
    if (ioctl(fd, TIOCMGET, &got) != 0 || got != want) {
        fprintf(stderr, "%s: lines 0x%x, want 0x%x\n", what, got, want);
        failures++;
    }
}

static void control(const char *path, const char *text)
{
    if (!text) {
        unlink(path);
        return;
    }
    FILE *f = fopen(path, "w");
    if (!f || fputs(text, f) < 0 || fclose(f) != 0) {
        perror(path);
        exit(2);
    }
}

int main(void)
{
    const char *path = getenv("FLASHDL_MODEMLINES");
    int master, slave;
    if (!path || openpty(&master, &slave, NULL, NULL, NULL) != 0) {
        fprintf(stderr, "needs FLASHDL_MODEMLINES and a pty\n");
        return 2;
    }
    static const struct {
        const char *file;  /* NULL: no control file */
        int lines;
    } table[] = {
        {NULL, TIOCM_CTS | TIOCM_DSR | TIOCM_CD},
        {"CTS DSR CD", TIOCM_CTS | TIOCM_DSR | TIOCM_CD},
        {"DSR\n", TIOCM_DSR},
        {"CTS,RI", TIOCM_CTS | TIOCM_RI},
        {"", 0},
        {"cts dsr", 0}, /* names are upper case, as the file is written by tests */
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++) {
        control(path, table[i].file);
        expect_lines(slave, table[i].lines, table[i].file ? table[i].file : "(no file)");
    }

    control(path, "CTS DSR");
    int bits = TIOCM_DTR | TIOCM_RTS;
    ioctl(slave, TIOCMBIS, &bits);
    expect_lines(slave, TIOCM_CTS | TIOCM_DSR | TIOCM_DTR | TIOCM_RTS, "DTR and RTS set");
    bits = TIOCM_RTS;
    ioctl(slave, TIOCMBIC, &bits);
    expect_lines(slave, TIOCM_CTS | TIOCM_DSR | TIOCM_DTR, "RTS cleared");
    bits = TIOCM_RTS | TIOCM_CTS; /* the modem's lines are not the program's to set */
    ioctl(slave, TIOCMSET, &bits);
    expect_lines(slave, TIOCM_CTS | TIOCM_DSR | TIOCM_RTS, "TIOCMSET");

    /* The program's lines belong to the device: a second descriptor of it
     * sees them, another pty starts with its own off. */
    int again = dup(slave);
    int other_master, other_slave;
    openpty(&other_master, &other_slave, NULL, NULL, NULL);
    expect_lines(again, TIOCM_CTS | TIOCM_DSR | TIOCM_RTS, "dup of the first pty");
    expect_lines(other_slave, TIOCM_CTS | TIOCM_DSR, "second pty");

    int got;
    if (ioctl(master, TIOCMGET, &got) == 0 || errno != ENOTTY) {
        fprintf(stderr, "the master was answered by the library\n");
        failures++;
    }
    unlink(path);
    return failures ? 1 : 0;
}
