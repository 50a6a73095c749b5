// box_answers.h - the answer a message box gets when no person is there to
// give one: the next answer queued for a Yes/No box (No when none is, the
// safe answer to every question the system asks), OK for any other box.
// Header only, so that the headless backend and the Windows half of the
// driver give the same answers.
#pragma once
#include <deque>

#include "win32.h"

namespace flashdl {

inline int next_box_answer(UINT type, std::deque<int> *answers)
{
    if ((type & 0xF) != MB_YESNO)
        return IDOK;
    if (answers->empty())
        return IDNO;
    int answer = answers->front();
    answers->pop_front();
    return answer;
}

}  // namespace flashdl
