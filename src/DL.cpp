// The run globals: which port and model are active and what is running.
#include "DL.h"

int A_COM = -1;
int A_MODEL = FALLBACK_MODEL;
int32_t StartFlag;
int32_t TimerFlag;
int32_t DetTimerFlag;
int DI_Ptr;
BYTE *f_buf;
int32_t alloc_flag;
char string[TEXT_SIZE];
