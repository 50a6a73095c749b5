// After a rehearsal: the simulated modems' verdicts.
#include "cli.h"

#include <cstring>

#include "comm_control.h"
#include "model_rows.h"
#include "modem.h"
#include "port_variables.h"
#include "verdict.h"

namespace flashdl {
namespace cli {

std::vector<std::string> rehearsal_verdicts(const Env &env)
{
    std::vector<std::string> lines;
    for (int com = 1; com <= kComPorts; com++) {
        const char *v = env(port_variable(com).c_str());
        if (!v || std::strncmp(v, "sim:", 4) != 0)
            continue;
        const Modem *m = as_modem(sim_port_endpoint(com));
        if (!m)
            continue;  // a bad value: told when the port was opened
        std::vector<std::string> files;
        if (m->model())
            files = image_files(m->model()->index);
        lines.push_back("flashdl: COM" + std::to_string(com) + " (" + v + "): " + rehearsal_verdict(*m, files));
    }
    return lines;
}

}  // namespace cli
}  // namespace flashdl
