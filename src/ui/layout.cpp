// Where every button and pane sits, in pixels of the main window's client area.
#include "DL.h"

sBUTTON button[BUTTON_COUNT] = {
    {10, 10, 85, 40, BS_AUTOCHECKBOX, "COM1"},
    {105, 10, 85, 40, BS_AUTOCHECKBOX, "COM2"},
    {195, 10, 85, 40, BS_AUTOCHECKBOX, "COM3"},
    {285, 10, 85, 40, BS_AUTOCHECKBOX, "COM4"},
    {10, 50, 150, 50, BS_AUTOCHECKBOX, "2M VRN-R2 Card"},
    {195, 50, 150, 50, BS_AUTOCHECKBOX, "2M VRX-R2 Card"},
    {10, 100, 150, 50, BS_AUTOCHECKBOX, "1M VRN-R0 Card"},
    {195, 100, 150, 50, BS_AUTOCHECKBOX, "1M VRX-R0 Card"},
    {10, 150, 150, 50, BS_AUTOCHECKBOX, "2M Quilmo Modem"},
    {195, 150, 150, 50, BS_AUTOCHECKBOX, "1M Quilmo Modem"},
    {10, 200, 150, 50, BS_AUTOCHECKBOX, "T5 VRN-T0 Card"},
    {195, 200, 150, 50, BS_AUTOCHECKBOX, "T5 VRX-T0 Card"},
    {10, 250, 100, 25, BS_PUSHBUTTON, "DOWNLOAD"},
    {130, 250, 100, 25, BS_PUSHBUTTON, "  STOP  "},
    {250, 250, 100, 25, BS_PUSHBUTTON, "  EXIT  "},
    {6, 280, 150, 25, BS_DEFPUSHBUTTON, "DETECT MODEM"},
};

// left and top are the position; right and bottom hold width and height.
RECT cw[PANE_COUNT] = {
    {156, 280, 198, 25},
    {6, 305, 348, 25},
    {6, 330, 348, 25},
    {6, 355, 348, 25},
    {6, 380, 348, 25},
};
