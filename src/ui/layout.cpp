// Where every button and pane sits, in pixels of the main window's client
// area; a model button's label is its row's (catalogue/models.h).
#include "DL.h"
#include "catalogue/models.h"

sBUTTON button[BUTTON_COUNT] = {
    {10, 10, 85, 40, BS_AUTOCHECKBOX, "COM1"},
    {105, 10, 85, 40, BS_AUTOCHECKBOX, "COM2"},
    {195, 10, 85, 40, BS_AUTOCHECKBOX, "COM3"},
    {285, 10, 85, 40, BS_AUTOCHECKBOX, "COM4"},
    {10, 50, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_VRNR2)},
    {195, 50, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_VRXR2)},
    {10, 100, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_VRNR0)},
    {195, 100, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_VRXR0)},
    {10, 150, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_QLM2)},
    {195, 150, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_QLM)},
    {10, 200, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_VRNT0)},
    {195, 200, 150, 50, BS_AUTOCHECKBOX, BUTTON_OF(MODEL_VRXT0)},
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
