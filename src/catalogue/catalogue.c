/*
 * The eight model scripts, the identification script and table, the model
 * names and the per-model script table.
 *
 * Every text is a compound literal, so it lives in writable static storage
 * like the tables themselves: the engine stores lengths back into the steps,
 * and the sweep patches the identification step's texts in place.
 *
 * A model's facts are its row in models.h (token, name, button, family,
 * loader step, image files); here is its script (a table of steps ending
 * with END, its image files taken from the row), its slot in BindDLCmdPtr
 * and, if it can be identified, its rows in dl. The layout has buttons for
 * eight models only.
 */
#include "DL.h"
#include "catalogue/models.h"

#define T(s) ((char[]){s})

/* An examined reply, its length counted on first use. */
#define R(text, value) { T(text), LEN_AUTO, (value) }
/* A slot that is never examined. */
#define NONE { T(""), 0, 0 }
/* The third slot of the "OK\r\n" and "Code\r\n" steps: never examined either. */
#define SPARE { T(""), LEN_AUTO, 1 }

#define CMD(desc, cmd, ok, tm) \
    { STEP_COMMAND, T(desc), T(cmd), LEN_AUTO, 2, { R(ok, 1), R("ERROR", 0), NONE }, (tm) }
#define CMD_OK(desc, cmd, ok, tm) \
    { STEP_COMMAND, T(desc), T(cmd), LEN_AUTO, 2, { R(ok, 1), R("ERROR", 0), SPARE }, (tm) }
#define IMAGE(desc, file, reply, tm) \
    { STEP_FILE, T(desc), T(file), 0, 1, { R(reply, 1), NONE, NONE }, (tm) }
#define WAIT(desc, tm) \
    { STEP_WAIT, T(desc), T(""), 0, 0, { NONE, NONE, NONE }, (tm) }
/* An image file of the model's row, sent as its own step. */
#define LOAD(file, reply, tm) IMAGE("Download " file "...", file, reply, tm)
#define END \
    { STEP_END, T(""), T(""), 0, 0, { NONE, NONE, NONE }, 3 }

#define ZORV_CHECK CMD("Zorv Command Check...", "ATI119\r\n", "QUILMO", 3)
#define T0_CHECK CMD("Command Check...", "ATI10\r\n", "QUILMO", 3)
#define PNP_RESET CMD_OK("Reset PNP ID...", "AT%8TRV2001TRV2001\r\n", "OK\r\n", 3)
#define START_LOADER CMD("Initiate Download Status...", "AT**0\r\n", "..\r\n", 3)
#define FACTORY_RESET CMD_OK("Reset Modem...", "AT&F&W&W1\r\n", "OK\r\n", 3)
#define MODEM_RESET CMD_OK("Reset Modem...", "ATZ\r\n", "OK\r\n", 3)
#define WAIT_1S WAIT("Wait 1 seconds...", 1)

sAT_CMD VRNR2_cmd[8] = {
    ZORV_CHECK,
    START_LOADER,
    LOAD(BOOT_OF(MODEL_VRNR2), "..\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_VRNR2), "programmed", 90),
    WAIT("Wait Modem Ready 7 seconds...", 7),
    FACTORY_RESET,
    MODEM_RESET,
    END,
};

sAT_CMD VRXR2_cmd[9] = {
    ZORV_CHECK,
    PNP_RESET,
    START_LOADER,
    LOAD(BOOT_OF(MODEL_VRXR2), "..\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_VRXR2), "programmed", 90),
    WAIT("Wait Modem Ready 7 seconds...", 7),
    FACTORY_RESET,
    MODEM_RESET,
    END,
};

sAT_CMD VRNR0_cmd[9] = {
    ZORV_CHECK,
    WAIT_1S,
    START_LOADER,
    LOAD(BOOT_OF(MODEL_VRNR0), "..\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_VRNR0), "programmed", 70),
    WAIT("Wait Modem Ready 7 seconds...", 7),
    FACTORY_RESET,
    MODEM_RESET,
    END,
};

sAT_CMD VRXR0_cmd[10] = {
    ZORV_CHECK,
    PNP_RESET,
    WAIT_1S,
    START_LOADER,
    LOAD(BOOT_OF(MODEL_VRXR0), "..\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_VRXR0), "programmed", 70),
    WAIT("Wait Modem Ready 7 seconds...", 7),
    FACTORY_RESET,
    MODEM_RESET,
    END,
};

sAT_CMD QLM2_cmd[7] = {
    ZORV_CHECK,
    START_LOADER,
    LOAD(BOOT_OF(MODEL_QLM2), "..\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_QLM2), "programmed", 120),
    WAIT("Wait Modem Ready 6 seconds...", 6),
    CMD_OK("Reset Modem...", "AT&F&W&W1Z\r\n", "OK\r\n", 3),
    END,
};

sAT_CMD QLM_cmd[7] = {
    ZORV_CHECK,
    START_LOADER,
    LOAD(BOOT_OF(MODEL_QLM), "..\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_QLM), "programmed", 70),
    WAIT("Wait Modem Ready 6 seconds...", 6),
    CMD_OK("Reset Modem...", "AT&F&W&W1Z\r\n", "OK\r\n", 3),
    END,
};

sAT_CMD VRNT0_cmd[11] = {
    T0_CHECK,
    CMD("Initiate Download Step1...", "ATGBOOT5\r\n", "Boot>\r\n", 3),
    WAIT_1S,
    CMD("Initiate Download Step2...", "AT{A}\r", "HEX>\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_VRNT0), "Boot>\r\n", 70),
    WAIT("Wait Modem Ready 3 seconds...", 3),
    CMD_OK("Reset Modem...", "ATGM\r\n", "Code\r\n", 3),
    WAIT("Wait 3 seconds...", 3),
    CMD_OK("Store Default...", "AT&F&W&W1\r\n", "OK\r\n", 3),
    MODEM_RESET,
    END,
};

sAT_CMD VRXT0_cmd[12] = {
    T0_CHECK,
    WAIT_1S,
    CMD("Initiate Download Step1...", "ATGBOOT5\r\n", "Boot>\r\n", 3),
    WAIT_1S,
    CMD("Initiate Download Step2...", "AT{A}\r", "HEX>\r\n", 3),
    LOAD(FIRMWARE_OF(MODEL_VRXT0), "Boot>\r\n", 70),
    WAIT("Wait Modem Ready 3 seconds...", 3),
    CMD_OK("Reset Modem...", "ATGM\r\n", "Code\r\n", 3),
    WAIT("Wait 3 seconds...", 3),
    CMD_OK("Store Default...", "AT&F&W&W1\r\n", "OK\r\n", 3),
    MODEM_RESET,
    END,
};

/* x, y and z are placeholders that the sweep overwrites before every run. */
sAT_CMD ati[2] = {
    { STEP_COMMAND, T("Detect ATIx Information in COMy..."), T("ATIz\r\n"), LEN_AUTO, 2,
      { R("OK\r\n", 1), R("ERROR\r\n", 1), NONE }, 3 },
    END,
};

sDLInfo dl[ID_ROWS] = {
    { 3, T("VX_R0_S"), 3 },
    { 3, T("VX_R0_P"), 2 },
    { 4, T("VX_R2_2M_P"), 0 },
    { 4, T("VX_R2_2M_S"), 1 },
    { 9, T("Internal"), 6 },
    { 9, T("TRV2021"), 7 },
    { 9, T("TRV2022"), 7 },
    { -1, T(""), 0 },
};

#define MODEL_NAME(row) T(NAME_OF(row))
char *Model[MODEL_SLOTS] = { MODEL_ROWS(MODEL_NAME) };

sDLPtr DL[SCRIPT_SLOTS];

void BindDLCmdPtr(void)
{
    DL[0].ptr = VRNR2_cmd;
    DL[1].ptr = VRXR2_cmd;
    DL[2].ptr = VRNR0_cmd;
    DL[3].ptr = VRXR0_cmd;
    DL[4].ptr = QLM2_cmd;
    DL[5].ptr = QLM_cmd;
    DL[6].ptr = VRNT0_cmd;
    DL[7].ptr = VRXT0_cmd;
}

uint32_t ResolveLength(uint32_t *len, const char *text)
{
    if (*len & 0x80000000u)
        *len = (uint32_t)lstrlenA(text);
    return *len;
}
