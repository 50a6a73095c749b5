// ctrl-break.exe PROGRAM [ARG...]: runs PROGRAM on this process's standard
// handles and ends with its exit status; a Ctrl-C here (under Wine, SIGINT
// to this process) reaches PROGRAM as a Ctrl-Break. For the tests of a
// console program's Ctrl-Break under Wine, which cannot raise one itself.
//
// Windows hands a console control event to a process by starting a thread
// in it at CtrlRoutine, with the event as the thread's argument; this does
// the same. Wine's GenerateConsoleCtrlEvent delivers Ctrl-C only (for
// CTRL_BREAK_EVENT its server answers STATUS_NOT_IMPLEMENTED, and a process
// started with no terminal has no console to raise it in at all), and its
// CtrlRoutine drops every event in a process started in a process group of
// its own: PROGRAM stays in this one.
#include <windows.h>

#include <stdio.h>
#include <string.h>

static HANDLE program;

static BOOL WINAPI relay(DWORD event)
{
    if (event != CTRL_C_EVENT)
        return FALSE;
    // Through void *: a function's address as the thread's start, which
    // GetProcAddress gives untyped.
    void *routine = (void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
    HANDLE t = routine ? CreateRemoteThread(program, NULL, 0, (LPTHREAD_START_ROUTINE)routine,
                                            (LPVOID)(DWORD_PTR)CTRL_BREAK_EVENT, 0, NULL)
                       : NULL;
    if (t) {
        fprintf(stderr, "ctrl-break: Ctrl-Break handed to the program\n");
        CloseHandle(t);
    } else {
        fprintf(stderr, "ctrl-break: Ctrl-Break not handed to the program: %s, error %lu\n",
                routine ? "CreateRemoteThread" : "no CtrlRoutine in kernel32", GetLastError());
    }
    fflush(stderr);
    return TRUE;
}

// The argument quoted as the C runtime reads it back.
static int append_quoted(char *line, size_t size, const char *arg)
{
    size_t n = strlen(line);
    int plain = *arg && !strpbrk(arg, " \t\"");
    if (plain)
        return snprintf(line + n, size - n, " %s", arg) < (int)(size - n);
    if (n + 3 >= size)
        return 0;
    line[n++] = ' ';
    line[n++] = '"';
    for (const char *p = arg;; p++) {
        size_t slashes = 0;
        while (*p == '\\') {
            p++;
            slashes++;
        }
        size_t copies = !*p ? 2 * slashes : *p == '"' ? 2 * slashes + 1 : slashes;
        if (n + copies + 3 >= size)
            return 0;
        memset(line + n, '\\', copies);
        n += copies;
        if (!*p)
            break;
        line[n++] = *p;
    }
    line[n++] = '"';
    line[n] = '\0';
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: ctrl-break PROGRAM [ARG...]\n");
        return 2;
    }
    static char line[32768];
    line[0] = '\0';
    for (int i = 1; i < argc; i++) {
        if (!append_quoted(line, sizeof line, argv[i])) {
            fprintf(stderr, "ctrl-break: the command line is too long\n");
            return 2;
        }
    }
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(si.hStdInput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(si.hStdError, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, line + 1, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "ctrl-break: %s: CreateProcess error %lu\n", argv[1], GetLastError());
        return 2;
    }
    program = pi.hProcess;
    SetConsoleCtrlHandler(relay, TRUE);
    DWORD status = 1;
    if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &status))
        fprintf(stderr, "ctrl-break: the program's end: error %lu\n", GetLastError());
    return (int)status;
}
