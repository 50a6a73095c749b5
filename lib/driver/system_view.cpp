#include "system_view.h"

#include "DL.h"

namespace flashdl {
namespace driver {

namespace {

// The port runs a model's script and has come to its end row.
bool at_end(const sCOM &c)
{
    if (!StartFlag || !c.ptr || c.ptr->type != STEP_END)
        return false;
    for (int m = 0; m < MODEL_COUNT; m++)
        for (const sAT_CMD *s = DL[m].ptr; s; s++) {
            if (s == c.ptr)
                return true;
            if (s->type == STEP_END)
                break;
        }
    return false;
}

// The step's index when `at` is one of the rows of the script at `first`.
int index_in(const sAT_CMD *first, const sAT_CMD *at)
{
    if (!first)
        return -1;
    for (const sAT_CMD *s = first;; s++) {
        if (s == at)
            return s->type == STEP_END ? -1 : static_cast<int>(s - first);
        if (s->type == STEP_END)
            return -1;
    }
}

StepRef step_of(const sCOM &c)
{
    StepRef r;
    if (!StartFlag || !c.Use || !c.ptr)
        return r;  // a port that is not open runs no step, whatever its record last pointed at
    int model = -1, index = index_in(ati, c.ptr);
    for (int m = 0; index < 0 && m < MODEL_COUNT; m++)
        if ((index = index_in(DL[m].ptr, c.ptr)) >= 0)
            model = m;
    if (index < 0)
        return r;
    r.index = index;
    r.identification = model < 0;
    r.model = model;
    r.type = c.ptr->type;
    r.description = c.ptr->desc ? c.ptr->desc : "";
    r.command = c.ptr->cmd ? c.ptr->cmd : "";
    r.time_limit = c.ptr->tm_out;
    r.key = c.ptr;
    r.id_row = r.identification ? DI_Ptr : -1;
    return r;
}

}  // namespace

SystemMoment read_system(int com)
{
    SystemMoment m;
    m.active_com = A_COM >= 0 && A_COM < COM_PORTS ? A_COM + 1 : 0;
    for (int i = 0; i < COM_PORTS; i++)
        m.model[i + 1] = Com[i].model >= 0 && Com[i].model < MODEL_COUNT ? Com[i].model : -1;
    int port = com ? com : m.active_com;
    if (port >= 1 && port <= COM_PORTS) {
        m.step = step_of(Com[port - 1]);
        m.script_end = at_end(Com[port - 1]);
    }
    return m;
}

const char *step_type_name(int type)
{
    switch (type) {
    case STEP_COMMAND: return "command";
    case STEP_FILE: return "file";
    case STEP_WAIT: return "wait";
    default: return "none";
    }
}

}  // namespace driver
}  // namespace flashdl
