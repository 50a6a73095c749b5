/* The mapping rule of com_name.h; no host calls. */
#include "com_name.h"

#include <stdio.h>
#include <string.h>

const char flashdl_com_expected[] = "expected none or a COM port by its number, such as COM7";

/* "COMn" in any letter case, n from 1 to FLASHDL_COM_MAX without a leading
 * zero (Windows has no COM07); returns n, or 0. */
static int com_port_number(const char *s)
{
    int n = 0;
    const char *d;
    if (!s || (s[0] != 'C' && s[0] != 'c') || (s[1] != 'O' && s[1] != 'o') || (s[2] != 'M' && s[2] != 'm'))
        return 0;
    d = s + 3;
    if (*d < '1' || *d > '9')
        return 0;
    for (; *d; d++) {
        if (*d < '0' || *d > '9')
            return 0;
        n = n * 10 + (*d - '0');
        if (n > FLASHDL_COM_MAX)
            return 0;
    }
    return n;
}

/* The system writes "COM%1d": only those four names, as written, are ours. */
int flashdl_com_number(const char *name)
{
    int n = name && strncmp(name, "COM", 3) == 0 ? com_port_number(name) : 0;
    return n <= 4 ? n : 0;
}

enum flashdl_com_kind flashdl_com_device(const char *port, const char *value, char device[FLASHDL_COM_DEVICE_SIZE])
{
    int n;
    if (!value) {
        snprintf(device, FLASHDL_COM_DEVICE_SIZE, "%s", port);
        return FLASHDL_COM_DEVICE;
    }
    if (strcmp(value, "none") == 0)
        return FLASHDL_COM_NONE;
    n = com_port_number(value);
    if (n == 0)
        return FLASHDL_COM_BAD;
    snprintf(device, FLASHDL_COM_DEVICE_SIZE, "\\\\.\\COM%d", n);
    return FLASHDL_COM_DEVICE;
}
