/*
 * query.h - what the programs and tests around the system ask of the
 * catalogue, so that none of them keeps a copy of it: each model's row
 * (models.h: token, name, button, family, loader step, image files).
 *
 * A model's token is the word by which a port mapping ("sim:VRNR2"), the
 * programs, the demo and the bench name the model. The model index is its
 * row's place in MODEL_ROWS, the slot BindDLCmdPtr gives its script (the
 * catalogue test holds the two together). The window program itself asks
 * none of this.
 */
#ifndef FLASHDL_CATALOGUE_QUERY_H
#define FLASHDL_CATALOGUE_QUERY_H

#include "DL.h"
#include "catalogue/models.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The token of model 0 to MODEL_COUNT - 1; null for any other index. */
const char *CatalogueToken(int model);

/* The model index of a token, in any letter case; -1 for none. */
int CatalogueModel(const char *token);

/* The name shown in pane 0 (Model[model]); null outside the models. */
const char *CatalogueName(int model);

/* The control id of the model's button, and its label. */
int CatalogueButton(int model);
const char *CatalogueButtonLabel(int model);

/* CATALOGUE_SRECORD or CATALOGUE_T0 (models.h); -1 outside the models. */
int CatalogueFamily(int model);

/* The index of the step that starts the model's loader ("AT**0\r\n",
 * "ATGBOOT5\r\n"); -1 outside the models. */
int CatalogueLoaderStep(int model);

/* The command text of step `step` of the model's script (an image step's
 * file name); null past its END and outside the models. */
const char *CatalogueStepCommand(int model, int step);

/* The model's script sends CatalogueImageCount image files; file n (from
 * 0, in the order they are sent) is CatalogueImageFile, null past the last
 * and outside the models. */
const char *CatalogueImageFile(int model, int n);
int CatalogueImageCount(int model);

/* The seconds the model's script waits by its clock alone (its wait
 * steps), whatever the modem does; -1 outside the models. */
int CatalogueFixedWaits(int model);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_CATALOGUE_QUERY_H */
