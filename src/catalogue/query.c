/*
 * The catalogue's answers for the programs and tests around the system (see
 * query.h). Each script appears here once, by its name, which is the token.
 */
#include <ctype.h>

#include "catalogue/query.h"

typedef struct sScriptName {
    const char *token;
    const sAT_CMD *script;
} sScriptName;

#define SCRIPT(name) { #name, name##_cmd }

static const sScriptName kScripts[] = {
    SCRIPT(VRNR2), SCRIPT(VRXR2), SCRIPT(VRNR0), SCRIPT(VRXR0),
    SCRIPT(QLM2),  SCRIPT(QLM),   SCRIPT(VRNT0), SCRIPT(VRXT0),
};

/* One name a model; and the layout has buttons for eight models only (a
 * ninth's id would be DOWNLOAD's). */
_Static_assert(sizeof kScripts / sizeof kScripts[0] == MODEL_COUNT, "a script name for every model");
_Static_assert(MODEL_BUTTON(MODEL_COUNT - 1) < ID_DOWNLOAD, "a button for every model");

static const sAT_CMD *Script(int model)
{
    if (model < 0 || model >= MODEL_COUNT)
        return NULL;
    BindDLCmdPtr();
    return DL[model].ptr;
}

const char *CatalogueToken(int model)
{
    const sAT_CMD *s = Script(model);
    unsigned i;
    for (i = 0; s && i < sizeof kScripts / sizeof kScripts[0]; i++)
        if (kScripts[i].script == s)
            return kScripts[i].token;
    return NULL;
}

static int SameToken(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b))
            return 0;
    return *a == *b;
}

int CatalogueModel(const char *token)
{
    int m;
    for (m = 0; token && m < MODEL_COUNT; m++)
        if (CatalogueToken(m) && SameToken(CatalogueToken(m), token))
            return m;
    return -1;
}

const char *CatalogueName(int model)
{
    return Script(model) ? Model[model] : NULL;
}

int CatalogueButton(int model)
{
    return MODEL_BUTTON(model);
}

const char *CatalogueImageFile(int model, int n)
{
    const sAT_CMD *s = Script(model);
    for (; s && s->type != STEP_END; s++)
        if (s->type == STEP_FILE && n-- == 0)
            return s->cmd;
    return NULL;
}

int CatalogueImageCount(int model)
{
    int n = 0;
    while (CatalogueImageFile(model, n))
        n++;
    return n;
}
