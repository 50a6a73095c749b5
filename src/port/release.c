/*
 * release.c - giving back what a run holds on a port: its image file and
 * the open port. The engine (an image sent to its end), STOP and the end of
 * the window all let go of them here, so none of them can forget a part.
 */
#include "DL.h"

void CloseImage(sCOM *c)
{
    if (c->fp) {
        _lclose(c->fp);
        c->fp = 0;
    }
}

/* Flow control goes off first, so that a port whose output CTS holds can
 * close. */
void ReleasePort(int ComPort)
{
    sCOM *c = &Com[ComPort];
    CloseImage(c);
    if (c->Use) {
        SetFlow(ComPort, 0);
        CloseCOM(ComPort);
    }
}
