// The reply matcher: up to three expected replies, each followed byte by
// byte without regard to letter case, with a counter per reply as its only
// state, so a reply split across reads or across the wrap of RxBuf is found.
//
// The replies are taken one after the other over the whole of a read, in
// table order, not side by side byte by byte: within one read the first
// reply in the table that completes wins, even where a later one completed
// at an earlier byte ("ERROR" then "OK\r\n" in one read is "OK\r\n" when
// "OK\r\n" is slot 0). Once one completes, the replies after it see none of
// that read's bytes.
//
// A modem cannot have done what it has not yet been told: a reply of
// success that comes while bytes of the step have not left the port (a late
// duplicate of a prompt, a line glitch) ends nothing; matching starts again
// with the next byte and the step's time limit still holds. Any other reply
// ends the step whenever it comes. A loader answers at the end record, and a
// modem a command at its CR, and the line end after it may not have gone
// yet: such a reply is kept in RcEarly, and counts if nothing but line ends
// goes after it.
#include <ctype.h>

#include "engine.h"

int MatchReplies(sCOM *c, const sAT_CMD *st, const BYTE *bytes, uint32_t n)
{
    int early = UnsentAtRead(c, st);
    for (int i = 0; i < st->rc_cnt; i++) {
        const sRC *rc = &st->Rc[i];
        for (uint32_t k = 0; k < n; k++) {
            int want = toupper((unsigned char)rc->RcBuf[c->RcBufPtr[i]]);
            if (want == toupper(bytes[k])) {
                if (++c->RcBufPtr[i] >= rc->RcBufLen) {
                    if (!early || rc->RetValue != 1)
                        return i;
                    c->RcBufPtr[i] = 0;
                    if (early == 1 && !c->RcEarly)
                        c->RcEarly = i + 1;
                }
            } else {
                // Deliberately no restart at a mismatch: the byte that broke a
                // partial match starts nothing, so "OOK\r\n" is not "OK\r\n"
                // and "...\r\n" is not "..\r\n". The counter is the whole
                // state, so that a reply split across reads needs nothing
                // kept of the bytes before; and a reply run into stray bytes
                // is not taken as the modem's answer: the step fails by its
                // time limit instead of going on to the next one.
                c->RcBufPtr[i] = 0;
            }
        }
    }
    return -1;
}
