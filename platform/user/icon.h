/*
 * icon.h - the embedded images behind LoadIconA.
 *
 * On Windows "ICON_1" is a resource of the executable. Here the program's
 * image is registered by name before WinMain runs, and LoadIconA finds it by
 * that name (case-insensitive, as resource names are). LoadIconA returns a
 * handle even for a name not registered (yet): a backend then shows its own
 * default picture.
 */
#ifndef FLASHDL_USER_ICON_H
#define FLASHDL_USER_ICON_H

#include <stdint.h>

#include "win32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies w*h pixels, 0xAARRGGBB, row by row from the top; a second call for
 * the same name replaces the image. */
void user_add_icon(const char *name, int w, int h, const uint32_t *argb);

/* The image behind a handle from LoadIconA: 1 and its size and pixels, or 0
 * when no image of that name is registered. */
int user_icon_image(HICON icon, int *w, int *h, const uint32_t **argb);

#ifdef __cplusplus
}
#endif

#endif /* FLASHDL_USER_ICON_H */
