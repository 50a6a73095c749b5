/*
 * query.h - what the programs and tests around the system ask of the
 * catalogue, so that none of them keeps a copy of it: each model's token,
 * name, button and image files.
 *
 * A model's token is its script's name without "_cmd" (VRNR2 for
 * VRNR2_cmd): the word by which a port mapping ("sim:VRNR2"), the demo and
 * the bench name the model. The model index behind a token is the slot that
 * BindDLCmdPtr gives the script, so the order of the models is written in
 * one place only. The window program itself asks none of this.
 */
#ifndef FLASHDL_CATALOGUE_QUERY_H
#define FLASHDL_CATALOGUE_QUERY_H

#include "DL.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The token of model 0 to MODEL_COUNT - 1; null for any other index. */
const char *CatalogueToken(int model);

/* The model index of a token, in any letter case; -1 for none. */
int CatalogueModel(const char *token);

/* The name shown in pane 0 (Model[model]); null outside the models. */
const char *CatalogueName(int model);

/* The control id of the model's button. */
int CatalogueButton(int model);

/* The model's script sends CatalogueImageCount image files; file n (from
 * 0, in the order they are sent) is CatalogueImageFile, null past the last
 * and outside the models. */
const char *CatalogueImageFile(int model, int n);
int CatalogueImageCount(int model);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_CATALOGUE_QUERY_H */
