/*
 * The catalogue's answers for the programs and tests around the system (see
 * query.h): the rows of models.h, and what the scripts built from them say.
 */
#include <ctype.h>

#include "catalogue/models.h"
#include "catalogue/query.h"

/* Answers questions about a model from two sources: a constant table expanded from the model rows,
   and the writable scripts reached through DL. Row and Script hold the index check and give null
   outside the models, which the lookups built on them turn into null, -1 or a count of 0. Script
   binds DL itself, so no start-up call has to come first. Returned texts are the catalogue's own
   storage, not copies. */
typedef struct sModelRow {
    const char *token;
    const char *button;
    int family;
    int loader;
} sModelRow;

#define QUERY_ROW(row) { TOKEN_OF(row), BUTTON_OF(row), FAMILY_OF(row), LOADER_OF(row) }

static const sModelRow kRows[] = { MODEL_ROWS(QUERY_ROW) };

/* One row a model; and the layout has buttons for eight models only (a
 * ninth's id would be DOWNLOAD's). */
_Static_assert(sizeof kRows / sizeof kRows[0] == MODEL_COUNT, "a row for every model");
_Static_assert(MODEL_BUTTON(MODEL_COUNT - 1) < ID_DOWNLOAD, "a button for every model");

static const sModelRow *Row(int model)
{
    return model >= 0 && model < MODEL_COUNT ? &kRows[model] : NULL;
}

static const sAT_CMD *Script(int model)
{
    if (model < 0 || model >= MODEL_COUNT)
        return NULL;
    BindDLCmdPtr();
    return DL[model].ptr;
}

const char *CatalogueToken(int model)
{
    return Row(model) ? Row(model)->token : NULL;
}

const char *CatalogueButtonLabel(int model)
{
    return Row(model) ? Row(model)->button : NULL;
}

int CatalogueFamily(int model)
{
    return Row(model) ? Row(model)->family : -1;
}

int CatalogueLoaderStep(int model)
{
    return Row(model) ? Row(model)->loader : -1;
}

const char *CatalogueStepCommand(int model, int step)
{
    const sAT_CMD *s = Script(model);
    int i;
    /* Scripts differ in length and carry no count, so the walk stops at END; a negative or too
       large step matches nothing. */
    for (i = 0; s && s[i].type != STEP_END; i++)
        if (i == step)
            return s[i].cmd;
    return NULL;
}

static int SameToken(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b))
            return 0;
    /* Equal only if both texts ended together: "QLM" against "QLM2" leaves the terminator against
       '2' and fails. */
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
    /* n drops only at image steps: for VRNR2, n = 1 passes the boot image and returns the
       firmware. */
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

int CatalogueFixedWaits(int model)
{
    const sAT_CMD *s = Script(model);
    int i, seconds = 0;
    if (!s)
        return -1;
    /* VRNT0 waits 1, 3 and 3 seconds, giving 7; command and image time-outs are not counted. */
    for (i = 0; s[i].type != STEP_END; i++)
        if (s[i].type == STEP_WAIT)
            seconds += s[i].tm_out ? (int)s[i].tm_out : 1; /* 0 counts as 1 */
    return seconds;
}
