/*
 * The test of a port that the start-up probe and the sweep start share: a
 * port is kept open only if its status can be read and CTS does not hold its
 * output. With CTS flow control on (InitCOM turns it on), a held output means
 * that no modem is on the line.
 */
#include "DL.h"

int ProbeCOM(int ComPort, int StopBit)
{
    InitCOM(ComPort, 115200, 0, 8, StopBit, QUEUE_SIZE, QUEUE_SIZE);
    if (Com[ComPort].Use) {
        DWORD errors;
        COMSTAT cs;
        if (!ClearCommError(Com[ComPort].handler, &errors, &cs) || cs.fCtsHold) {
            SetFlow(ComPort, 0);
            CloseCOM(ComPort);
        }
    }
    return Com[ComPort].Use;
}
