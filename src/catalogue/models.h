/*
 * models.h - a model is one row: everything the system, the programs
 * around it and the manual pages need of a model, in one line.
 *
 * Principles of operation
 * -----------------------
 * A row is a parenthesised list; the field macros below pick one field of
 * it, so a table anywhere is built from the rows without a copy of them:
 * the scripts take their image files from it (catalogue.c), Model[] its
 * name, the layout its button's label (ui/layout.cpp), the query its token,
 * family and loader step (query.c), and through the query the programs,
 * the manual pages and the image writer everything else. The order of the
 * models (the model index, the button) is BindDLCmdPtr's.
 *
 *   token     the word the programs and a mapping know it by (sim:TOKEN)
 *   name      what pane 0 shows once the model is chosen
 *   button    its button's label
 *   family    which loader its script talks to: CATALOGUE_SRECORD (AT**0,
 *             then a boot image and the firmware as S-records) or
 *             CATALOGUE_T0 (ATGBOOT5, then the firmware as Intel HEX)
 *   loader    the index of the step that starts that loader
 *   boot      the boot image the S-record loader takes first ("" for T0)
 *   firmware  the firmware image
 */
#ifndef FLASHDL_CATALOGUE_MODELS_H
#define FLASHDL_CATALOGUE_MODELS_H

enum { CATALOGUE_SRECORD = 0, CATALOGUE_T0 = 1 };

/*                     token    name                 button             family             loader boot            firmware */
#define MODEL_VRNR2   ("VRNR2", "2M VRN-R2 Modem",   "2M VRN-R2 Card",  CATALOGUE_SRECORD, 1,     "BOOT2M01.S37", "VRNR2FW.S37")
#define MODEL_VRXR2   ("VRXR2", "2M VRX-R2 Modem",   "2M VRX-R2 Card",  CATALOGUE_SRECORD, 2,     "BOOT2M01.S37", "VRXR2FW.S37")
#define MODEL_VRNR0   ("VRNR0", "1M VRN-R0 Modem",   "1M VRN-R0 Card",  CATALOGUE_SRECORD, 2,     "BOOT1M03.S37", "VRNR0FW.S37")
#define MODEL_VRXR0   ("VRXR0", "1M VRX-R0 Modem",   "1M VRX-R0 Card",  CATALOGUE_SRECORD, 3,     "BOOT1M03.S37", "VRXR0FW.S37")
#define MODEL_QLM2    ("QLM2",  "2M Quilmo   Modem", "2M Quilmo Modem", CATALOGUE_SRECORD, 1,     "BOOT2M01.S37", "QLM2.S37")
#define MODEL_QLM     ("QLM",   "1M Quilmo   Modem", "1M Quilmo Modem", CATALOGUE_SRECORD, 1,     "BOOT1M03.S37", "QLM.S37")
#define MODEL_VRNT0   ("VRNT0", "T5 VRN-T0 Modem",   "T5 VRN-T0 Card",  CATALOGUE_T0,      1,     "",             "VRNT0FW.HEX")
#define MODEL_VRXT0   ("VRXT0", "T5 VRX-T0 Modem",   "T5 VRX-T0 Card",  CATALOGUE_T0,      2,     "",             "VRXT0FW.HEX")

/* The fields of a row: TOKEN_OF(MODEL_VRNR2) is "VRNR2". */
#define ROW_TOKEN(token, name, button, family, loader, boot, firmware) token
#define ROW_NAME(token, name, button, family, loader, boot, firmware) name
#define ROW_BUTTON(token, name, button, family, loader, boot, firmware) button
#define ROW_FAMILY(token, name, button, family, loader, boot, firmware) family
#define ROW_LOADER(token, name, button, family, loader, boot, firmware) loader
#define ROW_BOOT(token, name, button, family, loader, boot, firmware) boot
#define ROW_FIRMWARE(token, name, button, family, loader, boot, firmware) firmware
#define TOKEN_OF(row) ROW_TOKEN row
#define NAME_OF(row) ROW_NAME row
#define BUTTON_OF(row) ROW_BUTTON row
#define FAMILY_OF(row) ROW_FAMILY row
#define LOADER_OF(row) ROW_LOADER row
#define BOOT_OF(row) ROW_BOOT row
#define FIRMWARE_OF(row) ROW_FIRMWARE row

/* The rows in model order, for tables by model index: MODEL_ROWS(F)
 * is F(MODEL_VRNR2), F(MODEL_VRXR2), ... */
#define MODEL_ROWS(F) \
    F(MODEL_VRNR2), F(MODEL_VRXR2), F(MODEL_VRNR0), F(MODEL_VRXR0), \
    F(MODEL_QLM2), F(MODEL_QLM), F(MODEL_VRNT0), F(MODEL_VRXT0)

#endif /* FLASHDL_CATALOGUE_MODELS_H */
